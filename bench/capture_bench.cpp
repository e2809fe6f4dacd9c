// capture_bench: what recording costs through the real window, on a pseudo-terminal as COM3,
// with the recording on and off in the same run: flood throughput and the window thread's timer
// delays, the bytes file against what was sent, flushes; a paced 115200 bit/s line's processor
// time and flushes a second; wake-ups a second of an idle port with reception on; resident
// memory after the flood; the memory a paused reception holds while the same flood comes, and
// the time it then takes to show. It prints a report; the exit code is 1 only when it cannot run.
//
//   capture_bench [MiB]     (default 64)
//   capture_bench flood MiB ROUNDS   only the floods, off and on in turn ROUNDS times (the order
//                                    swapped every round), each round's ratio and the median
#include "capture/capture_reader.h"
#include "capture/recorder.h"
#include "log/receive_log.h"
#include "logview/log_view.h"
#include "reception/worker.h"
#include "text/code_page.h"
#include "window/form.h"
#include "window/globals.h"

#include "support/capture_window.h"
#include "support/memory.h"
#include "support/raw_pty.h"
#include "support/stats.h"
#include "support/tasks.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Flushes to stable storage, counted where the recorder makes them: this definition stands in
// for the C library's for the whole program. A flush syncs two files, the bytes and the times.
namespace {
std::atomic<std::uint64_t> dataSyncs{0};
}  // namespace
extern "C" int fdatasync(int fd) {
  dataSyncs.fetch_add(1);
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr unsigned kSeed = 20270102;

std::uint64_t flushesSince(std::uint64_t syncs) {
  return (dataSyncs.load() - syncs + 1) / 2;
}

using porttool::bench::CaptureWindow;
using porttool::bench::percentile;
using porttool::bench::processCpu;
using porttool::bench::residentKiB;
using porttool::bench::seconds;
using porttool::bench::spin;

long contextSwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

struct Flood {
  double seconds = 0;
  double mbps = 0;
  double p99 = 0, worst = 0;
  long rssKiB = 0;
  std::uint64_t flushes = 0;
  bool complete = false;
  bool fileEqual = false;
  double mainCpu = 0, otherCpu = 0;  // processor seconds: the window's thread, all the others
};

Flood flood(bool record, std::size_t bytes) {
  QTemporaryDir captures;
  Flood r;
  {
    CaptureWindow w(record, captures.path().toStdString());
    const std::string sent = randomBytes(bytes, kSeed);
    const std::size_t before = w.log().store().size();
    std::vector<double> delays;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      delays.push_back(static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - 5);
      sinceTick.restart();
    });
    tick.start();
    const std::uint64_t syncs0 = dataSyncs.load();
    const double process0 = processCpu(), main0 = porttool::bench::threadCpu();
    const auto start = Clock::now();
    std::thread device([&] {
      for (std::size_t at = 0; at < sent.size();) {
        const ssize_t n =
            ::write(w.pty.master, sent.data() + at, std::min<std::size_t>(65536, sent.size() - at));
        if (n > 0) at += static_cast<std::size_t>(n);
      }
    });
    // Each item is at least two characters in the log ("X,").
    const auto deadline = start + std::chrono::seconds(600);
    while (w.log().store().size() - before < 2 * bytes && Clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const auto end = Clock::now();
    tick.stop();
    device.join();
    r.mainCpu = porttool::bench::threadCpu() - main0;
    r.otherCpu = processCpu() - process0 - r.mainCpu;
    r.complete = w.log().store().size() - before >= 2 * bytes;
    r.seconds = seconds(end - start);
    r.mbps = bytes / r.seconds / 1e6;
    r.p99 = percentile(delays, 0.99);
    r.worst = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
    r.rssKiB = residentKiB();
    r.flushes = flushesSince(syncs0);
  }
  if (record) {
    const auto all = porttool::capture::readRecordings(captures.path().toStdString());
    std::string got;
    if (all.size() == 1)
      porttool::capture::forEachChunk(
          all[0], [&](const porttool::capture::Part::Line&, std::string_view b) { got += b; });
    r.fileEqual = got == randomBytes(bytes, kSeed);
  }
  return r;
}

struct Paced {
  double cpuShare = 0;  // of one core
  double flushesPerSecond = 0;
};

// 115200 bit/s, 8N1: 11520 bytes a second, sent as 1152 every 100 ms, for `secs` seconds.
Paced paced(bool record, int secs) {
  QTemporaryDir captures;
  CaptureWindow w(record, captures.path().toStdString());
  const std::string chunk = randomBytes(1152, kSeed);
  const double cpu0 = processCpu();
  const std::uint64_t flushes0 = dataSyncs.load();
  const auto start = Clock::now();
  for (int i = 0; i < secs * 10; ++i) {
    if (::write(w.pty.master, chunk.data(), chunk.size()) < 0) break;
    spin(100ms);
  }
  const double wall = seconds(Clock::now() - start);
  Paced p;
  p.cpuShare = (processCpu() - cpu0) / wall;
  p.flushesPerSecond = static_cast<double>(flushesSince(flushes0)) / wall;
  return p;
}

// Reception on, recording on, nothing coming: the process's context switches a second.
double idleWakeUps(bool record, int secs) {
  QTemporaryDir captures;
  CaptureWindow w(record, captures.path().toStdString());
  spin(300ms);
  const long s0 = contextSwitches();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(secs));  // the window's thread sleeps too
  return (contextSwitches() - s0) / seconds(Clock::now() - start);
}

struct Paused {
  double heldMiB = 0;  // resident memory added while holding
  double showSeconds = 0;
  bool complete = false;
};

// Reception off while the whole flood comes; then on, until all of it shows.
Paused paused(bool record, std::size_t bytes) {
  QTemporaryDir captures;
  CaptureWindow w(record, captures.path().toStdString(), false);
  const std::string sent = randomBytes(bytes, kSeed);
  spin(200ms);
  const long before = residentKiB();
  std::thread device([&] {
    for (std::size_t at = 0; at < sent.size();) {
      const ssize_t n =
          ::write(w.pty.master, sent.data() + at, std::min<std::size_t>(65536, sent.size() - at));
      if (n > 0) at += static_cast<std::size_t>(n);
      if (n < 0) break;
    }
  });
  // Not recording, the hold in memory ends at its limit and the rest waits in the port.
  const std::size_t expected =
      record ? bytes : std::min(bytes, porttool::reception::TInRs::kDefaultHoldLimit);
  const auto deadline = Clock::now() + 600s;
  while (InRs->held() < expected && Clock::now() < deadline) spin(50ms);
  spin(300ms);
  Paused p;
  p.heldMiB = (residentKiB() - before) / 1024.0;
  const std::size_t logBefore = w.log().store().size();
  const auto start = Clock::now();
  w.form->Priem->setChecked(true);
  while (w.log().store().size() - logBefore < 2 * bytes && Clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  p.showSeconds = seconds(Clock::now() - start);
  p.complete = w.log().store().size() - logBefore >= 2 * bytes;
  device.join();
  return p;
}

}  // namespace

// On a shared machine one pair of floods says little: rounds, in turn, give a spread.
void floodRounds(std::size_t mib, int rounds) {
  std::printf("capture_bench: %zu MiB floods, %d rounds of recording off and on\n", mib, rounds);
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    Flood off, on;
    if (i % 2 == 0) {
      off = flood(false, mib << 20);
      on = flood(true, mib << 20);
    } else {
      on = flood(true, mib << 20);
      off = flood(false, mib << 20);
    }
    ratios.push_back(100.0 * on.mbps / off.mbps);
    std::printf(
        "  round %d: off %7.2f MB/s, on %7.2f MB/s (p99 %.2f ms%s): %.1f %%;"
        " processor s window/others off %.2f/%.2f, on %.2f/%.2f\n",
        i + 1, off.mbps, on.mbps, on.p99,
        on.complete && off.complete && on.fileEqual ? ", bytes file = sent"
                                                    : ", CUT SHORT OR BYTES DIFFER",
        ratios.back(), off.mainCpu, off.otherCpu, on.mainCpu, on.otherCpu);
  }
  std::printf("  throughput with recording, median of %d: %.1f %% of without (bar >= 90 %%)\n",
              rounds, percentile(ratios, 0.5));
}

int main(int argc, char** argv) {
  const bool floodsOnly = argc > 1 && std::string(argv[1]) == "flood";
  const std::size_t mib =
      argc > 1 + floodsOnly ? std::strtoul(argv[1 + floodsOnly], nullptr, 10) : 64;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  try {
    if (floodsOnly) {
      floodRounds(mib, argc > 3 ? std::atoi(argv[3]) : 5);
      return 0;
    }
    std::printf("capture_bench: %zu MiB flood through the window on a pseudo-terminal\n", mib);
    const Flood off = flood(false, mib << 20);
    const Flood on = flood(true, mib << 20);
    for (const auto& [name, f] : {std::pair{"recording off", off}, std::pair{"recording on", on}})
      std::printf(
          "  %-14s %s  %6.2f s  %7.2f MB/s  timer p99 %6.2f ms (worst %6.2f)  RSS %6.1f MiB"
          "  flushes %llu%s\n",
          name, f.complete ? "complete" : "CUT SHORT", f.seconds, f.mbps, f.p99, f.worst,
          f.rssKiB / 1024.0, static_cast<unsigned long long>(f.flushes),
          name == std::string("recording on")
              ? (f.fileEqual ? "  bytes file = sent" : "  BYTES FILE DIFFERS")
              : "");
    std::printf("  throughput with recording: %.1f %% of without (bar >= 90 %%)\n",
                100.0 * on.mbps / off.mbps);
    std::printf("  flushes during the flood: %llu in %.2f s (bar: at most one a second, %.0f)\n",
                static_cast<unsigned long long>(on.flushes), on.seconds, std::ceil(on.seconds));

    const Paced pOff = paced(false, 10);
    const Paced pOn = paced(true, 10);
    std::printf(
        "115200 bit/s paced, 10 s: processor %.3f %% of a core off, %.3f %% on: +%.3f %%"
        " (bar <= 0.5 %%); flushes a second %.2f (bar <= 1)\n",
        100 * pOff.cpuShare, 100 * pOn.cpuShare, 100 * (pOn.cpuShare - pOff.cpuShare),
        pOn.flushesPerSecond);

    const Paused hOff = paused(false, mib << 20);
    const Paused hOn = paused(true, mib << 20);
    for (const auto& [name, h] : {std::pair{"recording off", hOff}, std::pair{"recording on", hOn}})
      std::printf(
          "reception off during the flood, %-14s held: +%7.1f MiB resident; shown in %.2f s%s\n",
          name, h.heldMiB, h.showSeconds, h.complete ? "" : "  CUT SHORT");

    const double idleOff = idleWakeUps(false, 3);
    const double idleOn = idleWakeUps(true, 3);
    std::printf("idle, reception on, 3 s: %.2f context switches a second off, %.2f on\n", idleOff,
                idleOn);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "capture_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
