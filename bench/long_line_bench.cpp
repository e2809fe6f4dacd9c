// long_line_bench: what an append costs behind a long wrapped line. Typed or pasted text can make
// a line of any length; received items that join it go into its last row, so an append there
// should cost what one behind a short line does. The box (offscreen, the window's size and font)
// is given a last line of 60, 100,000 and 10,000,000 characters, then one received item at a time
// is appended behind it, with the view following; each append and the paint after it are timed.
// Also: scrolling from the end to the top and back, by the scroll bar and one wheel turn.
//
// It prints the median and the slowest of each; the exit code is 0 whatever the figures are.
#include "log/receive_log.h"
#include "logview/log_view.h"
#include "support/log_box.h"
#include "text/code_page.h"

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace porttool;
using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  std::size_t samples = 0;
  double append = 0, appendMax = 0;  // µs, appendBatch with the view following
  double paint = 0, paintMax = 0;    // µs, the repaint after it
};

// Appends behind a last line of about `length` characters, `rounds` times: each round sets the
// text anew (untimed), shortens its last row to 12 characters, and appends single HEX items for
// as long as they land on that line.
Figures appendsBehind(logview::LogView& box, log::ReceiveLog& log, std::size_t length, int rounds) {
  std::vector<double> appends, paints;
  // Words of five letters, so the line wraps after a blank as typed text does.
  std::string line;
  line.reserve(length + 2);
  while (line.size() < length) line += line.size() % 6 == 5 ? ' ' : 'a';
  const log::LogItem item{0x41, true};
  for (int round = 0; round < rounds; ++round) {
    log.SetText("header\r\n" + line);
    // Room in the last row for the items: it keeps at most 12 characters.
    const std::int64_t last = log.store().lineCount() - 1;
    const std::int64_t lastRow = log.store().lineLength(last) - box.rowsOf(last).back();
    if (lastRow > 12) log.remove(log.store().size() - (lastRow - 12), log.store().size());
    box.setCaret(log.store().size());
    box.ensureCaretVisible();
    box.viewport()->repaint();
    const std::int64_t lines = log.store().lineCount();
    for (int i = 0; i < 40; ++i) {
      const auto t0 = Clock::now();
      box.appendBatch(std::span(&item, 1), true);
      const auto t1 = Clock::now();
      box.viewport()->repaint();
      const auto t2 = Clock::now();
      if (log.store().lineCount() != lines) break;  // the rule began a new line
      appends.push_back(microseconds(t1 - t0));
      paints.push_back(microseconds(t2 - t1));
    }
  }
  Figures f;
  f.samples = appends.size();
  f.append = median(appends);
  f.paint = median(paints);
  if (!appends.empty()) f.appendMax = *std::max_element(appends.begin(), appends.end());
  if (!paints.empty()) f.paintMax = *std::max_element(paints.begin(), paints.end());
  return f;
}

// A line of `length` characters and ten short ones: how far the scroll bar and the wheel go.
void scrolling(logview::LogView& box, log::ReceiveLog& log, std::size_t length) {
  std::string text(length, 'x');
  for (int i = 0; i < 10; ++i) text += "\r\nshort line";
  log.SetText(text);
  box.setCaret(log.store().size());
  box.ensureCaretVisible();
  QScrollBar* bar = box.verticalScrollBar();
  const std::size_t rows = box.rowsOf(0).size() + 10;
  std::printf("  %zu characters and 10 lines: %zu rows; scroll bar 0..%d, page %d\n", length, rows,
              bar->maximum(), bar->pageStep());
  auto t0 = Clock::now();
  bar->setValue(0);
  box.viewport()->repaint();
  const double toTop = microseconds(Clock::now() - t0);
  // One notch of the wheel, down.
  const QPointF at(20, 20);
  QWheelEvent wheel(at, box.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(box.viewport(), &wheel);
  std::printf("  one wheel notch from the top: scroll bar at %d, top line %lld\n", bar->value(),
              static_cast<long long>(box.topLine()));
  t0 = Clock::now();
  bar->setValue(bar->maximum());
  box.viewport()->repaint();
  const double toEnd = microseconds(Clock::now() - t0);
  std::printf("  to the top %.0f µs, to the end %.0f µs (with a paint)\n", toTop, toEnd);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  CodePage codePage;
  log::ReceiveLog log;
  logview::LogView box(log, codePage);
  porttool::bench::showAsInTheWindow(box);
  QApplication::processEvents();

  std::printf("long_line_bench: one HEX item appended behind a last line of N characters\n");
  std::printf("  %12s %8s %14s %14s %14s %14s\n", "N", "samples", "append µs", "slowest",
              "paint µs", "slowest");
  for (const std::size_t length :
       {std::size_t{60}, std::size_t{100'000}, std::size_t{10'000'000}}) {
    const int rounds = length > 1'000'000 ? 3 : 20;
    const Figures f = appendsBehind(box, log, length, rounds);
    std::printf("  %12zu %8zu %14.1f %14.1f %14.1f %14.1f\n", length, f.samples, f.append,
                f.appendMax, f.paint, f.paintMax);
  }
  std::printf("scrolling\n");
  scrolling(box, log, 100'000);
  return 0;
}
