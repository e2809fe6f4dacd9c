// paint_bench: what one frame of a following log costs the window's thread. The log's box, at
// the size and in the font the window gives it, is fed a paced line's slices (random bytes, as
// the receive benchmark's paced line sends them) straight through its feed interface; after each
// slice the box is repainted at once. A slice of 1152 bytes is a tenth of a second at
// 115200 bit/s and turns the whole box over, so every frame paints every row afresh.
//
// The machine's caches are warm here, frame after frame; in the receive benchmark's paced line
// the frames come a tenth of a second apart and cost more. Run it offscreen (the default) or on
// an X server (QT_QPA_PLATFORM=xcb). The exit code is 0 whatever the figures are.
#include "log/receive_log.h"
#include "logview/log_view.h"
#include "text/code_page.h"

#include "support/log_box.h"
#include "support/stats.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace porttool;
using Clock = std::chrono::steady_clock;

struct FrameCost {
  std::vector<double> appendMs, paintMs;
};

FrameCost run(bool hex, int frames, std::size_t slice) {
  CodePage codePage;
  log::ReceiveLog log;
  logview::LogView box(log, codePage);
  porttool::bench::showAsInTheWindow(box);
  QApplication::processEvents();
  std::mt19937 random(20270102);
  std::vector<log::LogItem> batch(slice);
  FrameCost cost;
  for (int i = 0; i < frames; ++i) {
    for (log::LogItem& item : batch) item = {static_cast<std::uint8_t>(random()), hex};
    const auto t0 = Clock::now();
    box.appendBatch(batch, true);
    const auto t1 = Clock::now();
    box.viewport()->repaint();
    const auto t2 = Clock::now();
    cost.appendMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    cost.paintMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 2000;
  std::size_t slice = 1152;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc) {
      frames = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--slice" && i + 1 < argc) {
      slice = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else {
      std::fprintf(stderr, "usage: %s [--frames N] [--slice BYTES]\n", argv[0]);
      return a == "--help" ? 0 : 1;
    }
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  std::printf("paint_bench: %d frames of %zu random bytes each, a box of 497 x 201, platform %s\n",
              frames, slice, qPrintable(QGuiApplication::platformName()));
  for (const bool hex : {false, true}) {
    FrameCost c = run(hex, frames, slice);
    const double appendMedian = porttool::bench::percentile(c.appendMs, 0.5);
    const double paintMedian = porttool::bench::percentile(c.paintMs, 0.5);
    const double paintP99 = porttool::bench::percentile(c.paintMs, 0.99);
    std::printf(
        "  HEX %-3s  append %.3f ms, paint %.3f ms (p99 %.3f): at 10 frames a second %.3f %% "
        "of a core\n",
        hex ? "on" : "off", appendMedian, paintMedian, paintP99,
        // ten frames a second, in per cent of a second
        (appendMedian + paintMedian) * 10 / 1000 * 100);
  }
  return 0;
}
