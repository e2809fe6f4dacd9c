// accessibility_flood: one flood of received items into the log's box, as the feed hands them
// over (batches of up to 64 Ki items, painting once per 40 ms frame), and its throughput. Run by
// accessibility_bench.sh three ways: with no accessibility at all, with Qt's AT-SPI bridge on
// and nobody listening, and with the bridge on and a screen reader's listener attached, so that
// what the box's events cost a flood shows. Prints its throughput in MiB/s.
// Usage: accessibility_flood BYTES [--hex]
#include "log/receive_log.h"
#include "logview/log_view.h"
#include "logview/log_view_accessible.h"
#include "support/log_box.h"
#include "text/code_page.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace porttool;

constexpr std::size_t kBatch = 1 << 16;
constexpr int kFrameMs = 40;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: accessibility_flood BYTES [--hex]\n");
    return 2;
  }
  const auto bytes = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  const bool hex = argc > 2 && std::string(argv[2]) == "--hex";
  QApplication app(argc, argv);
  CodePage codePage;
  log::ReceiveLog log;
  logview::LogView box(log, codePage);
  porttool::bench::showAsInTheWindow(box);
  log.SetText("\r\n");
  // With the bridge on, wait until it is up and has heard who listens.
  const bool bridge = qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
  QElapsedTimer wait;
  wait.start();
  while (wait.elapsed() < (bridge ? 3000 : 300)) QApplication::processEvents();
  if (bridge && !QAccessible::isActive()) {
    std::fprintf(stderr, "the accessibility bridge did not come up\n");
    return 1;
  }
  std::vector<log::LogItem> items(kBatch);
  std::mt19937 random(7);
  QElapsedTimer clock, frame;
  clock.start();
  frame.start();
  for (std::size_t done = 0; done < bytes;) {
    const std::size_t n = std::min(kBatch, bytes - done);
    for (std::size_t i = 0; i < n; ++i) {
      const auto byte = static_cast<std::uint8_t>(random() % 95 + 32);
      items[i] = {byte, hex};
    }
    box.setPainting(false);
    box.appendBatch(std::span(items.data(), n), false);
    done += n;
    if (frame.elapsed() >= kFrameMs || done == bytes) {
      box.setPainting(true);
      box.followEnd();
      QApplication::processEvents();
      frame.restart();
    }
  }
  QApplication::processEvents();
  const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  // What is still held back goes out to the listener before the program ends.
  wait.restart();
  while (wait.elapsed() < 3 * logview::LogViewEvents::kPeriodMs) QApplication::processEvents();
  std::printf("%.2f\n", static_cast<double>(bytes) / (1 << 20) / seconds);
  return 0;
}
