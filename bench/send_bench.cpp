// send_bench: a 20,000-byte character line sent through the real window (offscreen) to a device
// that drains it as a 9600 bit/s line would (960 bytes a second), and how the window's thread
// answers meanwhile: the lateness of a 10 ms timer on it (the "GUI ping"), and how long the
// click held it.
//
// A pseudo-terminal takes some 20 KB before a writer has to wait, far more than a serial
// driver's few KB; it starts filled but for 4 KB, so that the line has about as much room as a
// real one and the send really has to wait for the drain. It prints a
// report with the figures against their bars; the exit code is 0 whatever they are.
#include "port/port_stream.h"
#include "window/form.h"
#include "window/globals.h"

#include "support/raw_pty.h"
#include "support/stats.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using porttool::bench::percentile;

}  // namespace

int main(int argc, char** argv) {
  std::size_t lineBytes = 20000;
  double bytesPerSecond = 960;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--bytes" && i + 1 < argc)
      lineBytes = static_cast<std::size_t>(std::atoll(argv[++i]));
    else if (a == "--rate" && i + 1 < argc)
      bytesPerSecond = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--bytes N] [--rate BYTES_PER_SECOND]\n", argv[0]);
      return 2;
    }
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);

  const porttool::testing::RawPty pty = porttool::testing::openRawPty();
  const int master = pty.master;
  const int slave = pty.slave;
  QTemporaryDir scratch;
  const std::filesystem::path ports = scratch.filePath("ports").toStdString();
  std::filesystem::create_directories(ports);
  std::filesystem::create_symlink(pty.slavePath, ports / "COM3");
  setenv("PORTTOOL_PORTS", ports.c_str(), 1);

  StartupOptions options;
  options.arguments = {"3", "9600"};
  options.executablePath = scratch.filePath("porttool").toStdString();
  auto form = std::make_unique<TForm1>(std::move(options));
  if (!PortStream) {
    std::fprintf(stderr, "the window did not open the port\n");
    return 1;
  }

  // The line's own backlog, which the device drains first: the pseudo-terminal filled up, then
  // 4 KB taken off, the room a serial driver has.
  fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
  std::size_t backlog = 0;
  const std::string chunk(1024, '.');
  for (ssize_t n; (n = write(slave, chunk.data(), chunk.size())) > 0;)
    backlog += static_cast<std::size_t>(n);
  {
    char sink[4096];
    std::size_t taken = 0;
    while (taken < sizeof sink) {
      const ssize_t n = read(master, sink, sizeof sink - taken);
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
    }
    backlog -= taken;
  }
  const std::size_t expected = backlog + lineBytes;

  std::atomic<std::size_t> drained{0};
  std::atomic<bool> stop{false};
  std::thread device([&] {
    // 960 bytes a second in steps of 10 ms.
    const auto start = Clock::now();
    char buf[4096];
    while (!stop && drained < expected) {
      const double due =
          std::chrono::duration<double>(Clock::now() - start).count() * bytesPerSecond;
      const std::size_t want =
          static_cast<std::size_t>(due) > drained
              ? std::min<std::size_t>(sizeof buf, static_cast<std::size_t>(due) - drained)
              : 0;
      if (want > 0) {
        const ssize_t n = read(master, buf, want);
        if (n > 0) drained += static_cast<std::size_t>(n);
      }
      std::this_thread::sleep_for(10ms);
    }
  });

  std::string line;
  for (std::size_t i = 0; i < lineBytes; ++i) line += static_cast<char>('A' + i % 26);
  form->InpChar->setEditText(QString::fromLatin1(line));

  std::vector<double> lateness;
  QElapsedTimer since;
  QTimer ping;
  ping.setTimerType(Qt::PreciseTimer);
  ping.setInterval(10);
  QObject::connect(&ping, &QTimer::timeout, [&] {
    // A tick held back by L ms stands for every ping that would have been sent meanwhile: one
    // each 10 ms, waiting L, L - 10, L - 20, ... ms.
    if (since.isValid()) {
      double late = since.nsecsElapsed() / 1e6 - 10.0;
      lateness.push_back(std::max(0.0, late));
      for (late -= 10.0; late > 0; late -= 10.0) lateness.push_back(late);
    }
    since.start();
  });
  ping.start();
  // The timer runs a moment before the send, as the window's other work would.
  QElapsedTimer warm;
  warm.start();
  while (warm.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 5);

  const auto clicked = Clock::now();
  form->SendC->click();
  const double clickMs = std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
  while (drained < expected &&
         Clock::now() - clicked < std::chrono::duration<double>(expected / bytesPerSecond + 30))
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  const double sendSeconds = std::chrono::duration<double>(Clock::now() - clicked).count();
  ping.stop();
  stop = true;
  device.join();

  const double p95 = percentile(lateness, 0.95);
  std::printf(
      "send_bench: %zu-byte line to a device draining %.0f bytes/s (960: a 9600 bit/s line)\n",
      lineBytes, bytesPerSecond);
  std::printf(
      "the click held the window for %.1f ms; the line was out after %.1f s (%zu of %zu "
      "bytes drained)\n",
      clickMs, sendSeconds, drained.load() - std::min(drained.load(), backlog), lineBytes);
  std::printf(
      "GUI ping (lateness of a 10 ms timer on the window's thread) over %zu ticks: median "
      "%.2f ms, p95 %.2f ms, max %.2f ms   [bar p95 <= 20 ms] %s\n",
      lateness.size(), percentile(lateness, 0.5), p95,
      lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()),
      p95 <= 20 ? "PASS" : "FAIL");
  form.reset();
  PortStream.reset();
  close(slave);
  close(master);
  return 0;
}
