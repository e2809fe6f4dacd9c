// capture_memory_bench: what a long flood costs the process's memory through the real window on
// a pseudo-terminal as COM3, with the recording on (the log reads the received bytes from the
// recording's files) or off (it keeps them itself).
//
//   capture_memory_bench [MiB] [on|off]       (default 1024 on)
//     resident memory after the flood, its anonymous and file-backed parts, the log's own
//     memory and what it maps, per MiB received; bar with the recording on: <= 0.15 MiB a MiB.
//   capture_memory_bench append [MiB]      (default 256)
//     the log's own cost: appending a recorded flood kept against mapped, in processor time.
//   capture_memory_bench cgroup [MiB] [limit MiB]   (default 2048 300)
//     the same flood in a child process inside a memory cgroup (v1 or v2) of that limit: whether
//     it completes, is shown, scrolls and saves, and the cgroup's peak. Needs root; says why not.
//
// It prints a report; the exit code is 1 only when it cannot run.
#include "capture/capture_files.h"
#include "capture/recorder.h"
#include "log/receive_log.h"
#include "logview/log_view.h"
#include "text/code_page.h"
#include "window/form.h"
#include "window/globals.h"

#include "support/capture_window.h"
#include "support/memory.h"
#include "support/raw_pty.h"
#include "support/stats.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using porttool::bench::CaptureWindow;
using porttool::bench::fileText;
using porttool::bench::seconds;
using porttool::bench::selfStatusKiB;
using porttool::bench::spin;

constexpr std::size_t kBlock = 1 << 16;

// The flood's bytes, block by block, made again whenever they are wanted: a flood of gigabytes
// is never held whole.
void floodBlock(std::size_t index, std::string& out) {
  std::mt19937_64 random(0x5eed0000u + index);
  out.resize(kBlock);
  for (std::size_t i = 0; i < kBlock; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(out.data() + i, &v, 8);
  }
}

struct FloodResult {
  bool complete = false;
  double seconds = 0;
};

// The blocks into the device's side while the window takes them in; until the log has them all.
FloodResult flood(CaptureWindow& w, std::size_t bytes) {
  const auto start = Clock::now();
  const std::size_t before = w.log().store().size();
  std::thread device([&] {
    std::string block;
    for (std::size_t b = 0; b * kBlock < bytes; ++b) {
      floodBlock(b, block);
      for (std::size_t at = 0; at < block.size();) {
        const ssize_t n = ::write(w.pty.master, block.data() + at, block.size() - at);
        if (n > 0) at += static_cast<std::size_t>(n);
      }
    }
  });
  // Each item two characters, 30 items a line.
  const std::size_t characters = 2 * bytes + (bytes - 1) / 30;
  const auto deadline = start + std::chrono::seconds(1200);
  while (w.log().store().size() - before < characters && Clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  FloodResult r;
  r.seconds = seconds(Clock::now() - start);
  device.join();
  r.complete = w.log().store().size() - before >= characters;
  return r;
}

void press(QWidget* to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent down(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(to, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(to, &up);
}

// Whether the saved text holds the flood's items, each "b," with CR LF between lines, behind the
// start-up's empty line.
bool savedIsFlood(const std::string& path, std::size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  std::string expected;
  std::size_t item = 0, inLine = 0;
  bool ok = true;
  std::string pending;  // bytes not yet matched
  auto next = [&]() -> int {
    if (pending.empty()) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      if (in.gcount() <= 0) return -1;
      pending.assign(buffer.data(), static_cast<std::size_t>(in.gcount()));
      std::reverse(pending.begin(), pending.end());
    }
    const int c = static_cast<unsigned char>(pending.back());
    pending.pop_back();
    return c;
  };
  while (ok && item < bytes) {
    if (item % kBlock == 0) floodBlock(item / kBlock, expected);
    if (inLine == 30) {
      ok = next() == '\r' && next() == '\n';
      inLine = 0;
      continue;
    }
    ok = next() == static_cast<unsigned char>(expected[item % kBlock]) && next() == ',';
    ++item;
    ++inLine;
  }
  // The start-up's line break ends the text.
  return ok && next() == '\r' && next() == '\n' && next() == -1;
}

long kib(const char* field) {
  return selfStatusKiB(field);
}

int floodRun(std::size_t mib, bool record, bool scrollAndSave) {
  CaptureWindow w(record);
  const FloodResult f = flood(w, mib << 20);
  w.form->InBuf->grab();
  const long rss = kib("VmRSS"), anon = kib("RssAnon"), file = kib("RssFile");
  const auto& store = w.log().store();
  std::printf(
      "  recording %-3s %s %zu MiB in %.1f s (%.1f MB/s); resident %.1f MiB (anonymous %.1f, "
      "files %.1f), %.3f MiB a MiB received; the log's own memory %.1f MiB, mapped %.1f MiB\n",
      record ? "on" : "off", f.complete ? "complete" : "CUT SHORT", mib, f.seconds,
      (mib << 20) / f.seconds / 1e6, rss / 1024.0, anon / 1024.0, file / 1024.0,
      rss / 1024.0 / static_cast<double>(mib), store.memoryBytes() / 1048576.0,
      store.mappedBytes() / 1048576.0);
  std::fflush(stdout);
  if (!scrollAndSave) return f.complete ? 0 : 2;

  // Scrolled: to the start, some pages down, to the middle, to the end, each shown.
  auto* view = w.form->InBuf;
  view->setFocus();
  const auto scrollStart = Clock::now();
  press(view, Qt::Key_Home, Qt::ControlModifier);
  view->grab();
  for (int i = 0; i < 50; ++i) {
    press(view, Qt::Key_PageDown);
    view->grab();
  }
  view->setCaret(store.size() / 2);
  view->grab();
  press(view, Qt::Key_End, Qt::ControlModifier);
  view->grab();
  const double scrolled = seconds(Clock::now() - scrollStart);
  std::printf("  scrolled: start, 50 pages, middle, end in %.2f s; resident %.1f MiB\n", scrolled,
              kib("VmRSS") / 1024.0);
  std::fflush(stdout);

  // Saved, on the saver's thread, while the window goes on.
  const std::string saved = w.folder.filePath("saved.txt").toStdString();
  bool ended = false;
  QObject::connect(w.form.get(), &TForm1::logSaveEnded, [&] { ended = true; });
  const auto saveStart = Clock::now();
  w.form->saveLogTo(saved);
  while (!ended && Clock::now() < saveStart + 1200s)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const double saveSeconds = seconds(Clock::now() - saveStart);
  std::error_code ec;
  const auto size = fs::file_size(saved, ec);
  const bool right = ended && savedIsFlood(saved, mib << 20);
  std::printf("  saved %s: %.1f MiB in %.1f s, %s; resident %.1f MiB\n",
              ended ? "to its end" : "NOT ENDED", ec ? 0.0 : size / 1048576.0, saveSeconds,
              right ? "the flood's text" : "NOT THE FLOOD'S TEXT", kib("VmRSS") / 1024.0);
  fs::remove(saved, ec);
  return f.complete && right ? 0 : 2;
}

// A memory cgroup of `limit` bytes, v1 or v2; empty with the reason when none can be made.
struct Cgroup {
  std::string path, reason;
  bool v2 = false;
};

Cgroup makeCgroup(std::size_t limit) {
  Cgroup g;
  const std::string name = "porttool-bench-" + std::to_string(::getpid());
  std::error_code ec;
  if (fs::exists("/sys/fs/cgroup/memory/tasks", ec)) {
    g.path = "/sys/fs/cgroup/memory/" + name;
  } else if (fs::exists("/sys/fs/cgroup/cgroup.controllers", ec)) {
    g.path = "/sys/fs/cgroup/" + name;
    g.v2 = true;
  } else {
    g.reason = "no memory cgroup hierarchy under /sys/fs/cgroup";
    return g;
  }
  if (!fs::create_directory(g.path, ec)) {
    g.reason = "cannot make " + g.path + ": " + ec.message();
    g.path.clear();
    return g;
  }
  std::ofstream out(g.path + (g.v2 ? "/memory.max" : "/memory.limit_in_bytes"));
  out << limit;
  out.close();
  if (!out) {
    g.reason = "cannot set the limit in " + g.path;
    fs::remove(g.path, ec);
    g.path.clear();
  }
  if (!g.v2) {
    // No swap to spill into.
    std::ofstream swap(g.path + "/memory.memsw.limit_in_bytes");
    swap << limit;
  }
  return g;
}

int cgroupRun(const char* self, std::size_t mib, std::size_t limitMib) {
  const Cgroup g = makeCgroup(limitMib << 20);
  if (g.path.empty()) {
    std::printf("  not run: %s\n", g.reason.c_str());
    return 0;
  }
  std::printf("  cgroup %s, limit %zu MiB\n", g.path.c_str(), limitMib);
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    std::ofstream tasks(g.path + (g.v2 ? "/cgroup.procs" : "/tasks"));
    tasks << ::getpid();
    tasks.close();
    const std::string m = std::to_string(mib);
    ::execl(self, self, "child", m.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string peak =
      fileText(g.path + (g.v2 ? "/memory.peak" : "/memory.max_usage_in_bytes"));
  const std::string events = fileText(g.path + (g.v2 ? "/memory.events" : "/memory.oom_control"));
  std::printf("  child %s; cgroup peak %.1f MiB\n",
              WIFEXITED(status)     ? (WEXITSTATUS(status) == 0 ? "went through" : "FAILED")
              : WIFSIGNALED(status) ? "KILLED"
                                    : "ended oddly",
              std::strtod(peak.c_str(), nullptr) / 1048576.0);
  for (std::size_t at = 0; at < events.size();) {
    const std::size_t end = events.find('\n', at);
    const std::string line = events.substr(at, end - at);
    if (line.rfind("oom", 0) == 0 || line.rfind("under_oom", 0) == 0)
      std::printf("    %s\n", line.c_str());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::error_code ec;
  fs::remove(g.path, ec);
  return 0;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The log's side alone, on this thread's processor time so that a loaded machine counts less:
// `mib` MiB recorded in 4 KiB chunks, then appended in batches of 32768 items into a log that
// keeps them and into one that maps them from the recording.
int appendRun(std::size_t mib) {
  QTemporaryDir folder;
  auto files = std::make_shared<porttool::capture::CaptureFiles>();
  std::vector<porttool::log::LogItem> items;
  items.reserve(mib << 20);
  {
    porttool::capture::RecorderOptions o;
    o.folder = folder.filePath("captures").toStdString();
    o.port = "COM3";
    o.keepTotal = std::uint64_t{1} << 40;
    o.files = files;
    porttool::capture::Recorder recorder(o);
    std::string block;
    for (std::size_t b = 0; b * kBlock < (mib << 20); ++b) {
      floodBlock(b, block);
      for (std::size_t at = 0; at < block.size(); at += 4096) {
        recorder.received(block.data() + at, 4096, false, items.size());
        for (std::size_t i = at; i < at + 4096; ++i)
          items.push_back({static_cast<std::uint8_t>(block[i]), false});
      }
    }
  }
  double seconds[2] = {0, 0};
  std::size_t memory[2] = {0, 0}, mapped[2] = {0, 0};
  for (int mapping = 0; mapping < 2; ++mapping) {
    porttool::log::ReceiveLog log;
    if (mapping) log.setReceivedFiles(files);
    const double start = threadCpuSeconds();
    for (std::size_t at = 0; at < items.size(); at += 32768)
      log.AppendToLog(
          std::span(items).subspan(at, std::min<std::size_t>(32768, items.size() - at)));
    seconds[mapping] = threadCpuSeconds() - start;
    memory[mapping] = log.store().memoryBytes();
    mapped[mapping] = log.store().mappedBytes();
  }
  std::printf(
      "  appending %zu MiB, processor time: kept %.3f s (%.0f MB/s, own memory %.0f MiB), "
      "mapped %.3f s (%.0f MB/s, own %.1f MiB, mapped %.0f MiB): %.1f %% of kept's speed\n",
      mib, seconds[0], (mib << 20) / seconds[0] / 1e6, memory[0] / 1048576.0, seconds[1],
      (mib << 20) / seconds[1] / 1e6, memory[1] / 1048576.0, mapped[1] / 1048576.0,
      100 * seconds[0] / seconds[1]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "append") {
    std::printf(
        "capture_memory_bench: the log's appending, keeping received bytes or mapping them\n");
    return appendRun(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256);
  }
  if (mode == "cgroup") {
    const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2048;
    const std::size_t limit = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 300;
    std::printf("capture_memory_bench: %zu MiB flood, recording on, under a memory cgroup\n", mib);
    std::fflush(stdout);
    return cgroupRun("/proc/self/exe", mib, limit);
  }
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  try {
    if (mode == "child") return floodRun(std::strtoul(argv[2], nullptr, 10), true, true);
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const bool record = !(argc > 2 && std::string(argv[2]) == "off");
    std::printf(
        "capture_memory_bench: %zu MiB flood through the window (bar with recording on: "
        "<= 0.15 MiB resident a MiB)\n",
        mib);
    return floodRun(mib, record, false) == 0 ? 0 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "capture_memory_bench: %s\n", e.what());
    return 1;
  }
}
