// reconnect_bench: what the device's coming and going costs, through the real window (offscreen)
// on pseudo-terminals mapped as COM3, with reception on and HEX on.
//
//  1. While the device is gone: the process's processor share and the wake-ups per second of its
//     threads other than the window's (the worker's, and any the run-time keeps).
//  2. While the device is there and sends nothing: the same.
//  3. Reconnect latency: from the moment the link is re-pointed at a new device, which at once
//     sends a byte, to that byte showing in the log; over N cycles.
//  4. N unplug/re-plug cycles with a flood running: every byte the log shows must be the device's,
//     in order, each segment a prefix of what the device sent while plugged in; bytes lost or
//     doubled outside the gaps must be 0. What was still in flight when the plug was pulled (the
//     gap) is counted apart.
//
// It prints a report with each figure against its bar; the exit code is 0 whatever they are.
#include "logview/log_view.h"
#include "port/port_stream.h"
#include "reception/worker.h"
#include "window/form.h"
#include "window/globals.h"

#include "support/device.h"
#include "support/stats.h"
#include "support/tasks.h"
#include "support/wake_ups.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using porttool::bench::Device;
using porttool::bench::percentile;
using porttool::bench::processCpu;
using porttool::bench::verdict;
using porttool::testing::otherThreadsSwitches;

// Points `link` at `target` in one step.
void repoint(const fs::path& link, const std::string& target) {
  const fs::path temporary = link.string() + ".new";
  std::error_code ec;
  fs::remove(temporary, ec);
  fs::create_symlink(target, temporary);
  fs::rename(temporary, link);
}

template <typename Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds timeout = 10s) {
  const auto end = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

// The log's bytes, HEX items "XX," with line breaks between them.
std::string logBytes(const QString& text) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.size() / 3));
  for (qsizetype p = 0; p + 2 < text.size();) {
    if (text[p] == QChar('\n')) {
      ++p;
      continue;
    }
    bool ok = false;
    const int v = text.mid(p, 2).toInt(&ok, 16);
    if (!ok || text[p + 2] != QChar(',')) {
      std::fprintf(stderr, "not a log item at %lld\n", static_cast<long long>(p));
      break;
    }
    bytes += static_cast<char>(v);
    p += 3;
  }
  return bytes;
}

struct Quiet {
  double cpuShare = 0;
  double wakeUps = 0;
};

// Sits for `seconds` with the window's thread asleep and measures the rest of the process.
Quiet measureQuiet(double seconds) {
  QApplication::processEvents();
  const double cpu0 = processCpu();
  const long sw0 = otherThreadsSwitches();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  Quiet q;
  q.cpuShare = (processCpu() - cpu0) / wall;
  q.wakeUps = (otherThreadsSwitches() - sw0) / wall;
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  double quietSeconds = 10;
  int cycles = 20;
  std::size_t floodBytes = 4u << 20;  // per cycle at most: more than goes out before the pull
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc)
      quietSeconds = std::atof(argv[++i]);
    else if (a == "--cycles" && i + 1 < argc)
      cycles = std::atoi(argv[++i]);
    else if (a == "--flood-bytes" && i + 1 < argc)
      floodBytes = static_cast<std::size_t>(std::atoll(argv[++i]));
    else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--cycles N] [--flood-bytes B]\n", argv[0]);
      return 2;
    }
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);

  QTemporaryDir scratch;
  const fs::path ports = scratch.filePath("ports").toStdString();
  fs::create_directories(ports);
  setenv("PORTTOOL_PORTS", ports.c_str(), 1);
  const fs::path link = ports / "COM3";

  auto device = std::make_unique<Device>();
  repoint(link, device->slavePath());

  // Any box would block the run: say what it said and go on.
  QTimer boxes;
  QObject::connect(&boxes, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      std::fprintf(stderr, "box: %s\n", box->text().toUtf8().constData());
      box->accept();
    }
  });
  boxes.start(50);

  StartupOptions options;
  options.arguments = {"3", "115200"};
  options.executablePath = scratch.filePath("porttool").toStdString();
  auto form = std::make_unique<TForm1>(std::move(options));
  if (!PortStream || !InRs) {
    std::fprintf(stderr, "the window did not open the port\n");
    return 1;
  }
  form->Hexed->setChecked(true);
  form->Priem->setChecked(true);
  const QString connected = QStringLiteral("Porttool - COM3 115200");
  const QString disconnected = connected + QStringLiteral(" - disconnected");
  auto caption = [&] { return form->windowTitle(); };

  std::printf("reconnect_bench: the window offscreen on pseudo-terminals, reception and HEX on\n");

  // 2. There and silent.
  const Quiet idle = measureQuiet(quietSeconds);
  std::printf(
      "device there, nothing sent, %.0f s: %.3f %% of a core, %.2f wake-ups/s   "
      "[bar 0 wake-ups/s] %s\n",
      quietSeconds, 100 * idle.cpuShare, idle.wakeUps, verdict(idle.wakeUps < 0.5));

  // 1. Gone.
  device->unplug();
  fs::remove(link);
  if (!waitFor([&] { return caption() == disconnected; })) {
    std::fprintf(stderr, "the window did not see the device go\n");
    return 1;
  }
  const Quiet gone = measureQuiet(quietSeconds);
  std::printf(
      "device gone, %.0f s: %.3f %% of a core [bar 0.1 %%] %s, %.2f wake-ups/s "
      "[bar 2] %s\n",
      quietSeconds, 100 * gone.cpuShare, verdict(gone.cpuShare <= 0.001), gone.wakeUps,
      verdict(gone.wakeUps <= 2));

  // 3. Reconnect latency.
  std::vector<double> latencies;
  for (int c = 0; c < cycles; ++c) {
    form->InClear->click();
    device = std::make_unique<Device>();
    const auto t0 = Clock::now();
    repoint(link, device->slavePath());
    device->send("\x5A");
    const bool shown =
        waitFor([&] { return form->InBuf->toPlainText().startsWith(QStringLiteral("5A,")); });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!shown) std::fprintf(stderr, "cycle %d: the byte never showed\n", c);
    latencies.push_back(ms);
    if (!waitFor([&] { return caption() == connected; })) std::fprintf(stderr, "no caption\n");
    device->unplug();
    fs::remove(link);
    waitFor([&] { return caption() == disconnected; });
  }
  const double p95 = percentile(latencies, 0.95);
  std::printf(
      "reconnect latency over %d cycles, link re-pointed -> first byte in the log: "
      "median %.1f ms, p95 %.1f ms, max %.1f ms   [bar p95 <= 100 ms] %s\n",
      cycles, percentile(latencies, 0.5), p95,
      *std::max_element(latencies.begin(), latencies.end()), verdict(p95 <= 100));

  // 4. Cycles with a flood.
  form->InClear->click();
  std::vector<std::string> sent;      // what each device's writes accepted, in order
  std::vector<std::size_t> inFlight;  // what its terminal still held when the plug was pulled
  std::mt19937 random(20261222);
  for (int c = 0; c < cycles; ++c) {
    device = std::make_unique<Device>();
    std::string segment(floodBytes, '\0');
    for (char& b : segment) b = static_cast<char>(random() & 0xFF);
    repoint(link, device->slavePath());
    waitFor([&] { return caption() == connected; });
    std::atomic<bool> pull{false};
    std::size_t accepted = 0;
    std::thread flood([&] {
      while (!pull && accepted < segment.size()) {
        const std::size_t n = device->offer(segment.data() + accepted,
                                            std::min<std::size_t>(4096, segment.size() - accepted));
        accepted += n;
        if (n == 0) {
          pollfd p{device->master(), POLLOUT, 0};
          poll(&p, 1, 5);
        }
      }
    });
    // Let the flood run for a while, with the window taking it in, then pull the plug mid-way.
    const auto until = Clock::now() + 60ms;
    while (Clock::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 5);
    pull = true;
    flood.join();
    int unread = 0;
    ioctl(device->slave(), FIONREAD, &unread);
    sent.push_back(segment.substr(0, accepted));
    inFlight.push_back(static_cast<std::size_t>(unread));
    device->unplug();
    fs::remove(link);
    waitFor([&] { return caption() == disconnected; });
  }
  // Whatever reached the window before each pull is taken in.
  waitFor([] { return InRs->waiting() == 0; });
  QApplication::processEvents();
  const std::string shown = logBytes(form->InBuf->toPlainText());
  std::size_t at = 0;
  std::size_t gapLost = 0;
  std::size_t total = 0;
  std::size_t inFlightTotal = 0;
  for (std::size_t k = 0; k < sent.size(); ++k) {
    const std::string& s = sent[k];
    std::size_t n = 0;
    while (n < s.size() && at + n < shown.size() && shown[at + n] == s[n]) ++n;
    at += n;
    gapLost += s.size() - n;
    total += s.size();
    inFlightTotal += inFlight[k];
  }
  const std::size_t outside = shown.size() - at;  // bytes the segments' prefixes do not explain
  std::printf(
      "%d unplug/re-plug cycles with a flood, %zu bytes sent: %zu shown; lost in the gaps "
      "%zu (the terminals held %zu unread when their plugs were pulled); lost or doubled "
      "outside the gaps: %zu   [bar 0] %s\n",
      cycles, total, shown.size(), gapLost, inFlightTotal, outside,
      verdict(outside == 0 && gapLost <= inFlightTotal));

  form.reset();
  PortStream.reset();
  return 0;
}
