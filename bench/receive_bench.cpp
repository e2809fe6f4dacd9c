// receive_bench: how fast received bytes reach the log through the real window, what that costs
// the window's thread, the processor and memory, and what reception costs when nothing comes.
//
// The device is a pseudo-terminal whose slave is mapped as COM3; a thread of ours plays the
// device on the master side. The window runs offscreen. One run prints the whole report; the
// figures are compared with their bars, but the exit code is 0 whatever they are (1 only when the
// benchmark itself cannot run).
#include "port/port_stream.h"
#include "receive/log_rule.h"
#include "receive/receive_log.h"
#include "receive/worker.h"
#include "text/code_page.h"
#include "window/form.h"
#include "window/globals.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kSeed = 20261222;
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr int kTickMs = 10;
// A flood that brings no new item for this long is given up (reported, not waited for).
constexpr auto kStallLimit = 30s;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// ---- options ---------------------------------------------------------------------------------

struct Options {
  std::size_t bytes = 8u << 20;
  double idleSeconds = 10;
  std::string jsonPath;
};

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: receive_bench [--bytes N] [--idle-seconds S] [--json FILE]\n"
               "  --bytes N         bytes per flood (default 8388608)\n"
               "  --idle-seconds S  length of each idle measurement (default 10)\n"
               "  --json FILE       also write the figures as JSON to FILE\n");
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    try {
      if (a == "--bytes") {
        auto v = value();
        if (!v) return std::nullopt;
        const long long n = std::stoll(*v);
        if (n < 1) return std::nullopt;
        o.bytes = static_cast<std::size_t>(n);
      } else if (a == "--idle-seconds") {
        auto v = value();
        if (!v) return std::nullopt;
        o.idleSeconds = std::stod(*v);
        if (!(o.idleSeconds > 0)) return std::nullopt;
      } else if (a == "--json") {
        auto v = value();
        if (!v) return std::nullopt;
        o.jsonPath = *v;
      } else if (a == "--help" || a == "-h") {
        usage(stdout);
        std::exit(0);
      } else {
        return std::nullopt;
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return o;
}

// ---- the process and its threads, from /proc ---------------------------------------------------

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long statusField(const std::string& status, const std::string& field) {
  const std::string key = field + ":";
  const auto at = status.find(key);
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + key.size(), nullptr, 10);
}

std::string statusText(const std::string& status, const std::string& field) {
  const std::string key = field + ":\t";
  const auto at = status.find(key);
  if (at == std::string::npos) return {};
  const auto end = status.find('\n', at);
  return status.substr(at + key.size(), end - at - key.size());
}

long selfStatusKiB(const char* field) {
  return statusField(readWholeFile("/proc/self/status"), field);
}

std::vector<pid_t> taskIds() {
  std::vector<pid_t> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    ids.push_back(static_cast<pid_t>(std::stol(e.path().filename().string())));
  std::sort(ids.begin(), ids.end());
  return ids;
}

struct TaskSample {
  std::string name;
  long voluntary = 0;
  long involuntary = 0;
  double cpu = 0;  // seconds on a processor
  long switches() const { return voluntary + involuntary; }
};

std::optional<TaskSample> sampleTask(pid_t tid) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
  const std::string status = readWholeFile(dir + "status");
  if (status.empty()) return std::nullopt;
  TaskSample s;
  s.name = statusText(status, "Name");
  s.voluntary = statusField(status, "voluntary_ctxt_switches");
  s.involuntary = statusField(status, "nonvoluntary_ctxt_switches");
  // schedstat's first field is the time on a processor in nanoseconds; stat's ticks are coarser.
  const std::string schedstat = readWholeFile(dir + "schedstat");
  if (!schedstat.empty()) {
    s.cpu = std::strtoull(schedstat.c_str(), nullptr, 10) / 1e9;
  } else {
    const std::string stat = readWholeFile(dir + "stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(stat.substr(close + 2));
      std::string f;
      unsigned long long utime = 0, stime = 0;
      for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) {
          stime = std::stoull(f);
          break;
        }
      }
      s.cpu = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  return s;
}

std::map<pid_t, TaskSample> sampleTasks() {
  std::map<pid_t, TaskSample> all;
  for (pid_t tid : taskIds())
    if (auto s = sampleTask(tid)) all[tid] = *s;
  return all;
}

double cpuOf(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}
double processCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpuOf(r);
}
double threadCpu() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return cpuOf(r);
}

// Peak resident memory starts again from the current resident set (Linux 4.0 and later).
bool resetPeakResident() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// ---- the device --------------------------------------------------------------------------------

// A pseudo-terminal whose slave is linked as COM3 into a fresh ports folder ($PORTTOOL_PORTS).
class Device {
 public:
  Device() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
      throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!folder_.isValid()) throw std::runtime_error("no temporary folder");
    std::filesystem::create_symlink(name, folder_.filePath("COM3").toStdString());
    setenv("PORTTOOL_PORTS", folder_.path().toLocal8Bit().constData(), 1);
  }
  ~Device() {
    ::close(master_);
    ::close(slave_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Writes everything as fast as the line takes it, unless `stop` is raised.
  bool writeAll(const std::string& data, const std::atomic<bool>& stop) {
    std::size_t at = 0;
    while (at < data.size()) {
      if (stop.load(std::memory_order_relaxed)) return false;
      const ssize_t n = ::write(master_, data.data() + at, std::min(kWriteChunk, data.size() - at));
      if (n > 0) {
        at += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return false;
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
    return true;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  QTemporaryDir folder_;
};

// ---- the window --------------------------------------------------------------------------------

void spinEvents(std::chrono::milliseconds span) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
}

// The window on COM3 9600, shown offscreen, with the worker's thread found. An error box at
// start-up is answered and makes this fail.
struct Window {
  QTemporaryDir folder;
  std::unique_ptr<TForm1> form;
  pid_t workerTid = 0;
  std::string workerFinding;

  Window() {
    const std::vector<pid_t> before = taskIds();
    QString startupError;
    QTimer guard;
    guard.setInterval(50);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        startupError = box->text();
        box->done(QMessageBox::Ok);
      }
    });
    guard.start();
    StartupOptions options;
    options.arguments = {"3", "9600"};
    options.executablePath = folder.filePath("porttool").toStdString();
    form = std::make_unique<TForm1>(std::move(options));
    guard.stop();
    if (!startupError.isEmpty() || !InRs || !PortStream)
      throw std::runtime_error("the window did not start on COM3: " + startupError.toStdString());
    form->show();
    spinEvents(200ms);

    // The worker is a plain std::thread, so it keeps the process's name; Qt names its own threads
    // after their class or object (QFileInfoGatherer, Thread (pooled), ...).
    const std::string mainName = sampleTask(getpid())->name;
    const std::vector<pid_t> after = taskIds();
    std::vector<pid_t> candidates;
    for (pid_t tid : after) {
      if (std::binary_search(before.begin(), before.end(), tid)) continue;
      const auto s = sampleTask(tid);
      if (s && s->name == mainName) candidates.push_back(tid);
    }
    if (!candidates.empty()) workerTid = candidates.front();
    workerFinding = candidates.size() == 1
                        ? "the one new thread named like the process"
                        : std::to_string(candidates.size()) + " candidate threads, took the first";
  }

  ~Window() {
    form.reset();
    PortStream.reset();
  }
};

// ---- where the window's thread spends a flood ---------------------------------------------------

// Times of the outermost event deliveries on the window's thread, by kind.
struct ThreadProfile {
  double takeReceived = 0;  // the window taking items: take, line rule, edit, cursor
  // Of that, up to the end of each edit: contentsChange, which comes before the box's layout
  // reacts to the edit.
  double untilEdited = 0;
  double longestTake = 0;
  std::vector<double> turns;  // ms of every event delivery on the window's thread, of any kind
  std::size_t takes = 0;
  double painting = 0;
  std::size_t paints = 0;
  double timers = 0;
  double other = 0;
};

class BenchApplication final : public QApplication {
 public:
  BenchApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  // Profiles from here until stop(); `window` receives the queued takeReceived calls.
  void profile(ThreadProfile* into, QObject* window) {
    profile_ = into;
    window_ = window;
  }
  void stop() { profile_ = nullptr; }
  // Called from the document's contentsChange: the edit of the call under way is done.
  void edited() {
    if (inTake_ && profile_) profile_->untilEdited += seconds(Clock::now() - callStart_);
  }

  bool notify(QObject* receiver, QEvent* event) override {
    if (!profile_ || depth_ > 0 || QThread::currentThread() != thread()) {
      const bool onThread = QThread::currentThread() == thread();
      if (onThread) ++depth_;
      const bool result = QApplication::notify(receiver, event);
      if (onThread) --depth_;
      return result;
    }
    const QEvent::Type type = event->type();
    // The window takes items in a queued call, and the rest of a flood through its timer.
    const bool take =
        (type == QEvent::MetaCall && receiver == window_) ||
        (type == QEvent::Timer && receiver->objectName() == QLatin1String("moreReceived"));
    ThreadProfile* p = profile_;
    depth_ = 1;
    inTake_ = take;
    callStart_ = Clock::now();
    const bool result = QApplication::notify(receiver, event);
    const double d = seconds(Clock::now() - callStart_);
    inTake_ = false;
    depth_ = 0;
    p->turns.push_back(d * 1e3);
    if (take) {
      p->takeReceived += d;
      p->longestTake = std::max(p->longestTake, d);
      ++p->takes;
    } else if (type == QEvent::UpdateRequest || type == QEvent::Paint ||
               type == QEvent::UpdateLater) {
      p->painting += d;
      ++p->paints;
    } else if (type == QEvent::Timer) {
      p->timers += d;
    } else {
      p->other += d;
    }
    return result;
  }

 private:
  ThreadProfile* profile_ = nullptr;
  QObject* window_ = nullptr;
  Clock::time_point callStart_{};
  bool inTake_ = false;
  int depth_ = 0;
};

BenchApplication* benchApp() {
  return static_cast<BenchApplication*>(QCoreApplication::instance());
}

// ---- decoding the log --------------------------------------------------------------------------

// The received bytes back out of the document's text: "41," for a HEX item, "A," for a character
// item; block separators fall between items.
std::optional<std::string> decodeLog(const QString& raw, bool hex, const porttool::CodePage& cp,
                                     std::string& problem) {
  std::vector<int> byteOf(0x10000, -1);
  const porttool::receive::LogChars chars = porttool::receive::logCharsFor(cp);
  for (int b = 0; b < 256; ++b) byteOf[chars[b]] = b;
  auto hexValue = [](char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(static_cast<std::size_t>(raw.size() / (hex ? 3 : 2)));
  const char16_t* p = reinterpret_cast<const char16_t*>(raw.constData());
  const qsizetype n = raw.size();
  for (qsizetype i = 0; i < n;) {
    if (p[i] == QChar::ParagraphSeparator) {
      ++i;
      continue;
    }
    if (hex) {
      const int hi = i + 2 < n ? hexValue(p[i]) : -1;
      const int lo = i + 2 < n ? hexValue(p[i + 1]) : -1;
      if (hi < 0 || lo < 0 || p[i + 2] != u',') {
        problem = "no HEX item at character " + std::to_string(i);
        return std::nullopt;
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 3;
    } else {
      const int b = byteOf[p[i]];
      if (b < 0 || i + 1 >= n || p[i + 1] != u',') {
        problem = "no character item at character " + std::to_string(i);
        return std::nullopt;
      }
      out += static_cast<char>(b);
      i += 2;
    }
  }
  return out;
}

// ---- figures -----------------------------------------------------------------------------------

struct FloodResult {
  bool hex = false;
  std::size_t bytes = 0;
  bool complete = false;
  std::size_t itemsShown = 0;
  double endToEnd = 0;      // s, first byte written to last item in the document
  double deviceDone = 0;    // s, first byte written to last byte written
  double displayLimit = 0;  // s, one edit of the final text into a fresh box
  double displayPaint = 0;  // s, painting that box once afterwards (for information)
  bool displaySameText = false;
  std::size_t edits = 0;
  std::size_t mostWaiting = 0;
  std::size_t ticks = 0;
  double delayP50 = 0, delayP99 = 0, delayMax = 0;  // ms
  double cpuProcess = 0, cpuWindow = 0, cpuWorker = 0, cpuDevice = 0;
  long rssBaseKiB = 0, peakKiB = 0;
  bool peakReset = false;
  bool verified = false;
  std::string verifyNote;
  std::size_t documentChars = 0;
  std::string workerFinding;
  ThreadProfile profile;
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// The same final text put into a fresh box set up like InBuf, with one edit.
void measureDisplayLimit(const TForm1& form, const QString& raw, const porttool::CodePage& cp,
                         FloodResult& r) {
  QWidget host;
  host.setFont(form.font());
  host.resize(form.size());
  auto* edit = new QPlainTextEdit(&host);
  edit->setGeometry(form.InBuf->geometry());
  porttool::receive::ReceiveLog settings(*edit, cp);
  host.show();
  spinEvents(100ms);

  QTextDocument* doc = edit->document();
  QTextCursor cursor(doc);
  cursor.movePosition(QTextCursor::End);
  const auto t0 = Clock::now();
  cursor.insertText(raw);
  edit->setTextCursor(cursor);
  edit->ensureCursorVisible();
  const auto t1 = Clock::now();
  edit->viewport()->repaint();
  const auto t2 = Clock::now();
  r.displayLimit = seconds(t1 - t0);
  r.displayPaint = seconds(t2 - t1);
  r.displaySameText = doc->toRawText() == raw;
}

FloodResult runFlood(bool hex, const std::string& data, const porttool::CodePage& cp) {
  FloodResult r;
  r.hex = hex;
  r.bytes = data.size();
  Device device;
  Window window;
  r.workerFinding = window.workerFinding;
  TForm1& form = *window.form;
  form.Hexed->setChecked(hex);
  form.Priem->setChecked(true);
  spinEvents(100ms);

  QTextDocument* doc = form.InBuf->document();
  const int width = hex ? 3 : 2;
  // Every character of the document but the block separators belongs to an item, so the count of
  // items is exact and costs two counters per edit.
  auto itemsShown = [doc, width] {
    return static_cast<std::size_t>(doc->characterCount() - doc->blockCount()) /
           static_cast<std::size_t>(width);
  };

  QEventLoop loop;
  bool done = false;
  Clock::time_point finished{};
  Clock::time_point lastProgress = Clock::now();
  std::size_t shown = itemsShown();
  const auto watch = QObject::connect(doc, &QTextDocument::contentsChange, [&](int, int, int) {
    ++r.edits;
    benchApp()->edited();
    const std::size_t now = itemsShown();
    if (now != shown) lastProgress = Clock::now();
    shown = now;
    if (!done && now >= data.size()) {
      done = true;
      finished = Clock::now();
      loop.quit();
    }
  });

  std::vector<Clock::time_point> ticks;
  ticks.reserve(1 << 16);
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(kTickMs);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    ticks.push_back(now);
    if (InRs) r.mostWaiting = std::max(r.mostWaiting, InRs->waiting());
    if (now - lastProgress > kStallLimit) loop.quit();
  });

  const bool peakReset = resetPeakResident();
  r.peakReset = peakReset;
  r.rssBaseKiB = selfStatusKiB("VmRSS");
  const double process0 = processCpu();
  const double window0 = threadCpu();
  const double worker0 =
      window.workerTid ? sampleTask(window.workerTid).value_or(TaskSample{}).cpu : 0;

  std::atomic<bool> stopDevice{false};
  Clock::time_point firstWrite{}, lastWrite{};
  double deviceCpu = 0;
  r.profile.turns.reserve(1 << 14);
  benchApp()->profile(&r.profile, &form);
  tick.start();
  ticks.push_back(Clock::now());
  std::thread writer([&] {
    const double c0 = threadCpu();
    firstWrite = Clock::now();
    device.writeAll(data, stopDevice);
    lastWrite = Clock::now();
    deviceCpu = threadCpu() - c0;
  });
  if (!done) loop.exec();
  tick.stop();
  benchApp()->stop();
  QObject::disconnect(watch);

  const double process1 = processCpu();
  const double window1 = threadCpu();
  const double worker1 =
      window.workerTid ? sampleTask(window.workerTid).value_or(TaskSample{}).cpu : 0;
  r.peakKiB = peakReset ? selfStatusKiB("VmHWM") : -1;
  stopDevice = true;
  writer.join();

  r.complete = done;
  r.itemsShown = shown;
  r.endToEnd = done ? seconds(finished - firstWrite) : 0;
  r.deviceDone = seconds(lastWrite - firstWrite);
  r.cpuDevice = deviceCpu;
  r.cpuProcess = process1 - process0;
  r.cpuWindow = window1 - window0;
  r.cpuWorker = worker1 - worker0;

  std::vector<double> delays;
  for (std::size_t i = 1; i < ticks.size(); ++i)
    delays.push_back(std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count() -
                     kTickMs);
  r.ticks = delays.size();
  r.delayP50 = percentile(delays, 0.50);
  r.delayP99 = percentile(delays, 0.99);
  r.delayMax = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());

  // Outside the timed part: the log holds exactly the bytes sent.
  const QString raw = doc->toRawText();
  r.documentChars = static_cast<std::size_t>(raw.size());
  std::string problem;
  const std::optional<std::string> decoded = decodeLog(raw, hex, cp, problem);
  if (!decoded) {
    r.verifyNote = problem;
  } else if (*decoded != data) {
    const auto m = std::mismatch(decoded->begin(), decoded->end(), data.begin(), data.end());
    r.verifyNote = "decoded " + std::to_string(decoded->size()) + " bytes, first difference at " +
                   std::to_string(m.first - decoded->begin());
  } else {
    r.verified = true;
    r.verifyNote = "decoded log equals the bytes sent";
  }

  if (done) measureDisplayLimit(form, raw, cp, r);
  return r;
}

struct IdleResult {
  bool receiving = false;
  double wall = 0;
  double cpuProcess = 0;      // % of one core
  double cpuWorker = 0;       // % of one core
  double workerSwitches = 0;  // per second
  long workerVoluntary = 0, workerInvoluntary = 0;
  long mainSwitches = 0;
  long otherSwitches = 0;
  std::string others;
  std::string workerFinding;
  bool workerFound = false;
};

IdleResult runIdle(bool receiving, double span) {
  IdleResult r;
  r.receiving = receiving;
  Device device;
  Window window;
  r.workerFinding = window.workerFinding;
  r.workerFound = window.workerTid != 0;
  TForm1& form = *window.form;
  // Reception on for a moment in both cases, so that "paused" is a worker that did read and was
  // switched off, not one that never started.
  form.Priem->setChecked(true);
  spinEvents(200ms);
  if (!receiving) {
    form.Priem->setChecked(false);
    spinEvents(200ms);  // the read under way returns within 55 ms
  }
  QCoreApplication::processEvents();

  const pid_t mainTid = getpid();
  const auto before = sampleTasks();
  const double cpu0 = processCpu();
  const auto t0 = Clock::now();
  // The window's thread runs no event loop here: it sleeps, and wakes once at the end.
  std::this_thread::sleep_for(std::chrono::duration<double>(span));
  const auto t1 = Clock::now();
  const double cpu1 = processCpu();
  const auto after = sampleTasks();

  r.wall = seconds(t1 - t0);
  r.cpuProcess = 100.0 * (cpu1 - cpu0) / r.wall;
  for (const auto& [tid, a] : after) {
    const auto b = before.find(tid);
    if (b == before.end()) continue;
    const long ds = a.switches() - b->second.switches();
    if (tid == window.workerTid) {
      r.workerVoluntary = a.voluntary - b->second.voluntary;
      r.workerInvoluntary = a.involuntary - b->second.involuntary;
      r.workerSwitches = static_cast<double>(ds) / r.wall;
      r.cpuWorker = 100.0 * (a.cpu - b->second.cpu) / r.wall;
    } else if (tid == mainTid) {
      r.mainSwitches = ds;
    } else {
      r.otherSwitches += ds;
      if (ds > 0) r.others += (r.others.empty() ? "" : ", ") + a.name + " " + std::to_string(ds);
    }
  }
  return r;
}

// ---- machine facts -----------------------------------------------------------------------------

struct Machine {
  int online = 0;
  int usable = 0;
  std::string cpuModel;
  std::string kernel;
  std::string loadAtStart;
  std::string loadAtEnd;
};

std::string loadAverage() {
  std::string s = readWholeFile("/proc/loadavg");
  std::istringstream in(s);
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

Machine machineFacts() {
  Machine m;
  m.online = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  cpu_set_t set;
  CPU_ZERO(&set);
  m.usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : m.online;
  std::istringstream cpuinfo(readWholeFile("/proc/cpuinfo"));
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) {
      m.cpuModel = line.substr(line.find(':') + 2);
      break;
    }
  }
  if (m.cpuModel.empty()) m.cpuModel = "unknown";
  utsname u{};
  if (uname(&u) == 0) m.kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
  m.loadAtStart = loadAverage();
  return m;
}

// ---- report ------------------------------------------------------------------------------------

const char* verdict(bool pass) {
  return pass ? "PASS" : "FAIL";
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// One figure with its bar: "  name  value  bar  PASS".
int gBars = 0;
std::vector<std::string> gFailed;
std::string gSection;

void barLine(const std::string& name, const std::string& value, const std::string& bar, bool pass) {
  ++gBars;
  if (!pass) gFailed.push_back(gSection + ": " + name);
  std::printf("  %-24s %-30s %-22s %s\n", name.c_str(), value.c_str(), bar.c_str(), verdict(pass));
}
void infoLine(const std::string& name, const std::string& value) {
  std::printf("  %-24s %s\n", name.c_str(), value.c_str());
}

struct Bars {
  static constexpr double kRatio = 0.5;
  static constexpr double kP99Ms = 20;
  static constexpr double kMaxMs = 100;
  static constexpr double kIdleCpuPercent = 0.5;
};

bool ratioPass(const FloodResult& f) {
  return f.complete && f.endToEnd > 0 && f.displayLimit / f.endToEnd >= Bars::kRatio;
}

void printFlood(const FloodResult& f) {
  const double mib = static_cast<double>(f.bytes) / (1024.0 * 1024.0);
  gSection = f.hex ? "HEX on" : "HEX off";
  std::printf("\nHEX %s (each item \"%s\", %d characters)\n", f.hex ? "on" : "off",
              f.hex ? "XX," : "c,", f.hex ? 3 : 2);
  if (!f.complete) {
    infoLine("end-to-end", fmt("INCOMPLETE: %zu of %zu items shown when the flood stalled",
                               f.itemsShown, f.bytes));
  } else {
    const double rate = static_cast<double>(f.bytes) / f.endToEnd;
    infoLine("end-to-end", fmt("%zu items in %.3f s = %.2f MB/s (%.2f MiB/s)", f.bytes, f.endToEnd,
                               rate / 1e6, rate / (1024.0 * 1024.0)));
    const double limitRate = static_cast<double>(f.bytes) / f.displayLimit;
    infoLine("display limit",
             fmt("one edit of the final text: %.3f s = %.2f MB/s%s", f.displayLimit,
                 limitRate / 1e6, f.displaySameText ? "" : " (TEXT DIFFERS)"));
    infoLine("", fmt("(painting that box once afterwards: %.1f ms, in neither figure)",
                     f.displayPaint * 1e3));
  }
  const double ratio = f.complete && f.endToEnd > 0 ? f.displayLimit / f.endToEnd : 0;
  barLine("end-to-end / limit", fmt("%.2f (of the rates)", ratio), ">= 0.50", ratioPass(f));
  barLine("timer delay p99", fmt("%.2f ms (median %.2f)", f.delayP99, f.delayP50), "< 20 ms",
          f.ticks > 0 && f.delayP99 < Bars::kP99Ms);
  barLine("timer delay max", fmt("%.2f ms (%zu intervals)", f.delayMax, f.ticks), "< 100 ms",
          f.ticks > 0 && f.delayMax < Bars::kMaxMs);
  const double program = f.cpuProcess - f.cpuDevice;
  infoLine("processor", fmt("%.3f s user+sys for the process: window thread %.3f, worker %.3f, "
                            "device thread %.3f, other %.3f",
                            f.cpuProcess, f.cpuWindow, f.cpuWorker, f.cpuDevice,
                            f.cpuProcess - f.cpuWindow - f.cpuWorker - f.cpuDevice));
  infoLine("",
           fmt("the program without the device: %.3f s = %.3f s per MiB", program, program / mib));
  if (f.peakKiB >= 0) {
    infoLine("peak resident",
             fmt("%.1f MiB (%.1f MiB before the flood): %.2f MiB per MiB "
                 "received, %.2f MiB per MiB above the start",
                 f.peakKiB / 1024.0, f.rssBaseKiB / 1024.0, f.peakKiB / 1024.0 / mib,
                 (f.peakKiB - f.rssBaseKiB) / 1024.0 / mib));
  } else {
    infoLine("peak resident", "unknown (could not reset VmHWM)");
  }
  infoLine("log check", fmt("%s: %s (%zu characters in the document)", f.verified ? "yes" : "NO",
                            f.verifyNote.c_str(), f.documentChars));
  {
    const ThreadProfile& p = f.profile;
    const double busy = p.takeReceived + p.painting + p.timers + p.other;
    infoLine("window thread",
             fmt("takeReceived %.3f s in %zu calls (longest %.1f ms): %.3f s up to "
                 "the end of each edit,",
                 p.takeReceived, p.takes, p.longestTake * 1e3, p.untilEdited));
    infoLine("", fmt("%.3f s after them (the box's layout reacting to the edit, the caret, the "
                     "scroll to the end);",
                     p.takeReceived - p.untilEdited));
    infoLine("",
             fmt("painting %.3f s in %zu updates; timers %.3f s;", p.painting, p.paints, p.timers));
    infoLine("", fmt("longest event deliveries: p99 %.1f ms, max %.1f ms (%zu deliveries)",
                     percentile(p.turns, 0.99),
                     p.turns.empty() ? 0.0 : *std::max_element(p.turns.begin(), p.turns.end()),
                     p.turns.size()));
    infoLine("", fmt("other events %.3f s; outside events (waiting, dispatching) %.3f s of the "
                     "end-to-end time",
                     p.other, f.complete ? std::max(0.0, f.endToEnd - busy) : 0.0));
  }
  infoLine("details", fmt("device wrote its last byte at %.3f s; %zu edits of the document; "
                          "at most %zu items waiting in the hand-off",
                          f.deviceDone, f.edits, f.mostWaiting));
}

void printIdle(const IdleResult& r) {
  std::printf(
      "\nIdle, %s, %.1f s\n",
      r.receiving ? "receiving with no data (Priem on, device silent)" : "paused (Priem off)",
      r.wall);
  gSection = r.receiving ? "idle receiving" : "idle paused";
  if (!r.workerFound) infoLine("worker thread", "NOT FOUND: wake-ups unknown");
  const std::string wake = fmt("%.2f /s (%ld voluntary, %ld involuntary)", r.workerSwitches,
                               r.workerVoluntary, r.workerInvoluntary);
  if (r.receiving) {
    barLine("processor, process", fmt("%.3f %% of one core", r.cpuProcess), "< 0.5 %",
            r.cpuProcess < Bars::kIdleCpuPercent);
    infoLine("worker wake-ups", wake);
    infoLine("", fmt("= %.1f read cycles /s: each is a 55 ms wait for a byte and the 1 ms pause "
                     "behind it, 2 wake-ups",
                     r.workerSwitches / 2));
  } else {
    barLine("worker wake-ups", wake, "0", r.workerFound && r.workerSwitches == 0);
    infoLine("processor, process", fmt("%.3f %% of one core", r.cpuProcess));
  }
  infoLine("processor, worker", fmt("%.3f %% of one core", r.cpuWorker));
  infoLine("other threads", fmt("window thread %ld switches (its sleep); other threads %ld%s%s%s",
                                r.mainSwitches, r.otherSwitches, r.others.empty() ? "" : " (",
                                r.others.c_str(), r.others.empty() ? "" : ")"));
}

std::string jsonEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt("\\u%04x", c);
      continue;
    }
    out += c;
  }
  return out;
}

void writeJson(const std::string& path, const Machine& m, const Options& o,
               const std::vector<FloodResult>& floods, const std::vector<IdleResult>& idles) {
  std::ofstream out(path);
  out << "{\n  \"machine\": {\"processors\": " << m.online << ", \"usable\": " << m.usable
      << ", \"cpu\": \"" << jsonEscape(m.cpuModel) << "\", \"kernel\": \"" << jsonEscape(m.kernel)
      << "\", \"load_start\": \"" << m.loadAtStart << "\", \"load_end\": \"" << m.loadAtEnd
      << "\", \"build\": \"" << PORTTOOL_BENCH_BUILD_TYPE << "\", \"qt\": \"" << qVersion()
      << "\"},\n  \"bytes\": " << o.bytes << ",\n  \"floods\": [";
  for (std::size_t i = 0; i < floods.size(); ++i) {
    const FloodResult& f = floods[i];
    out << (i ? "," : "") << "\n    {\"hex\": " << (f.hex ? "true" : "false")
        << ", \"complete\": " << (f.complete ? "true" : "false")
        << ", \"end_to_end_s\": " << f.endToEnd << ", \"display_limit_s\": " << f.displayLimit
        << ", \"ratio\": " << (f.endToEnd > 0 ? f.displayLimit / f.endToEnd : 0)
        << ", \"ratio_pass\": " << (ratioPass(f) ? "true" : "false")
        << ", \"delay_p99_ms\": " << f.delayP99 << ", \"delay_max_ms\": " << f.delayMax
        << ", \"cpu_process_s\": " << f.cpuProcess << ", \"cpu_window_s\": " << f.cpuWindow
        << ", \"cpu_worker_s\": " << f.cpuWorker << ", \"cpu_device_s\": " << f.cpuDevice
        << ", \"peak_kib\": " << f.peakKiB << ", \"rss_before_kib\": " << f.rssBaseKiB
        << ", \"verified\": " << (f.verified ? "true" : "false")
        << ", \"window_take_s\": " << f.profile.takeReceived
        << ", \"window_edit_s\": " << f.profile.untilEdited
        << ", \"window_paint_s\": " << f.profile.painting << ", \"takes\": " << f.profile.takes
        << "}";
  }
  out << "\n  ],\n  \"idle\": [";
  for (std::size_t i = 0; i < idles.size(); ++i) {
    const IdleResult& r = idles[i];
    out << (i ? "," : "") << "\n    {\"receiving\": " << (r.receiving ? "true" : "false")
        << ", \"seconds\": " << r.wall << ", \"cpu_process_percent\": " << r.cpuProcess
        << ", \"cpu_worker_percent\": " << r.cpuWorker
        << ", \"worker_wakeups_per_s\": " << r.workerSwitches << "}";
  }
  out << "\n  ]\n}\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    usage(stderr);
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The log's text comes from the code page; the built-in 1251 keeps runs comparable.
  qunsetenv("PORTTOOL_CODEPAGE");

  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  BenchApplication app(qtArgc, qtArgv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  Machine machine = machineFacts();
  const porttool::CodePage codePage;

  std::string data(options->bytes, '\0');
  {
    std::mt19937 random(kSeed);
    for (char& c : data) c = static_cast<char>(random() & 0xFF);
  }

  std::printf("Porttool receive benchmark\n==========================\n");
  std::printf("machine   %d processors online (%d usable by this process), %s\n", machine.online,
              machine.usable, machine.cpuModel.c_str());
  std::printf("          %s; load average %s at the start\n", machine.kernel.c_str(),
              machine.loadAtStart.c_str());
  std::printf("build     %s, g++ %s, Qt %s, platform %s\n", PORTTOOL_BENCH_BUILD_TYPE, __VERSION__,
              qVersion(), qgetenv("QT_QPA_PLATFORM").constData());
  std::printf(
      "flood     %zu bytes (%.2f MiB) of random data (mt19937, seed %u), written by a "
      "device thread\n          in writes of up to %zu KiB as fast as the "
      "pseudo-terminal takes them; the window shown offscreen,\n          COM3 at 9600 "
      "(a pseudo-terminal ignores the speed), Priem on; a %d ms precise timer on the\n"
      "          window's thread\n",
      data.size(), static_cast<double>(data.size()) / (1024.0 * 1024.0), kSeed, kWriteChunk / 1024,
      kTickMs);

  std::vector<FloodResult> floods;
  std::vector<IdleResult> idles;
  try {
    for (bool hex : {true, false}) {
      floods.push_back(runFlood(hex, data, codePage));
      printFlood(floods.back());
    }
    data.clear();
    data.shrink_to_fit();
    for (bool receiving : {false, true}) {
      idles.push_back(runIdle(receiving, options->idleSeconds));
      printIdle(idles.back());
    }
  } catch (const std::exception& e) {
    std::printf("\nthe benchmark could not run: %s\n", e.what());
    return 1;
  }

  machine.loadAtEnd = loadAverage();
  std::printf(
      "\nmethod    end-to-end: from the device's first write to the edit that makes the "
      "document's item count\n"
      "          (characters less block separators, over the item width) reach the "
      "bytes sent, seen from\n"
      "          the document's contentsChange signal on the window's thread. Display "
      "limit: the final\n"
      "          text (toRawText) inserted with one QTextCursor::insertText into a "
      "fresh shown QPlainTextEdit\n"
      "          of InBuf's size and font with a ReceiveLog on it, then setTextCursor "
      "and ensureCursorVisible,\n"
      "          as AppendToLog does. Timer delay: interval between timeouts less %d "
      "ms. Processor: getrusage\n"
      "          (process, window thread), schedstat of the worker's task. Peak "
      "resident: VmHWM after\n"
      "          resetting it (clear_refs 5) before each flood. Idle: the window's "
      "thread sleeps without an\n"
      "          event loop; wake-ups are the worker task's voluntary + involuntary "
      "context switches in\n"
      "          /proc/self/task/TID/status, the worker being %s.\n",
      kTickMs, idles.empty() ? "-" : idles.front().workerFinding.c_str());
  std::printf(
      "load      average %s at the end (the machine is shared: a high load slows every "
      "figure)\n",
      machine.loadAtEnd.c_str());
  std::string failed;
  for (const std::string& f : gFailed) failed += (failed.empty() ? "" : "; ") + f;
  std::printf("bars      %d of %d passed%s%s\n", gBars - static_cast<int>(gFailed.size()), gBars,
              failed.empty() ? "" : "; missed: ", failed.c_str());
  if (!options->jsonPath.empty()) {
    writeJson(options->jsonPath, machine, *options, floods, idles);
    std::printf("json      written to %s\n", options->jsonPath.c_str());
  }
  return 0;
}
