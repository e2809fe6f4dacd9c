// clipboard_bench: what selecting and copying a long receive log costs. The log's box is filled
// with received items (HEX or characters) straight through its feed interface, then Ctrl+A and
// Ctrl+C are sent to it as key events, as the operator would press them; with --ask, a client
// then asks for the clipboard's text, as a paste into another program does; with --paste, Ctrl+V
// pastes it into a send line, as an operator sending a copied log back does. Each step's wall
// time and the peak resident memory above the resident size before it are printed.
//
// Run it offscreen (the default) or on an X server (QT_QPA_PLATFORM=xcb), where selecting also
// puts the text on the primary selection. The exit code is 0 whatever the figures are.
#include "log/receive_log.h"
#include "logview/log_view.h"
#include "text/code_page.h"
#include "transmit/combo_slots.h"

#include "support/memory.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace porttool;
using Clock = std::chrono::steady_clock;

using porttool::bench::selfStatusKiB;

struct Step {
  double seconds = 0;
  double peakMB = 0;  // above the resident size before the step
};

template <typename F>
Step measure(F&& body) {
  const porttool::bench::StepCost cost = porttool::bench::measureStep(std::forward<F>(body));
  return {cost.seconds, static_cast<double>(cost.peakKiB) * 1024 / 1e6};
}

void press(QWidget& box, Qt::Key key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::ControlModifier);
  QApplication::sendEvent(&box, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::ControlModifier);
  QApplication::sendEvent(&box, &up);
}

void print(const char* name, const Step& s) {
  std::printf("  %-28s %12.3f ms %10.1f MB peak above before\n", name, s.seconds * 1e3, s.peakMB);
}

}  // namespace

int main(int argc, char** argv) {
  long mib = 256;
  bool hex = true;
  bool ask = false;
  bool paste = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mib" && i + 1 < argc) {
      mib = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--chars") {
      hex = false;
    } else if (a == "--ask") {
      ask = true;
    } else if (a == "--paste") {
      paste = true;
    } else {
      std::fprintf(stderr, "usage: %s [--mib N] [--chars] [--ask] [--paste]\n", argv[0]);
      return a == "--help" ? 0 : 1;
    }
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);

  CodePage codePage;
  log::ReceiveLog log;
  logview::LogView box(log, codePage);
  box.resize(497, 201);
  box.show();
  box.setFocus();
  QApplication::processEvents();

  std::printf("clipboard_bench: %ld MiB received as %s items, platform %s, selection %s\n", mib,
              hex ? "HEX" : "character", qPrintable(QGuiApplication::platformName()),
              QGuiApplication::clipboard()->supportsSelection() ? "supported" : "none");
  const auto fillStart = Clock::now();
  std::vector<log::LogItem> batch(std::size_t{1} << 20);
  std::uint32_t seed = 12345;
  for (long m = 0; m < mib; ++m) {
    for (auto& item : batch) {
      seed = seed * 1664525u + 1013904223u;
      item = {static_cast<std::uint8_t>(seed >> 24), hex};
    }
    box.appendBatch(batch, m + 1 == mib);
  }
  QApplication::processEvents();
  std::printf("  filled in %.1f s: %lld characters, resident %.0f MB\n",
              std::chrono::duration<double>(Clock::now() - fillStart).count(),
              static_cast<long long>(log.store().size()),
              static_cast<double>(selfStatusKiB("VmRSS")) * 1024 / 1e6);

  print("Ctrl+A (select all)", measure([&] { press(box, Qt::Key_A); }));
  print("Ctrl+C (copy)", measure([&] { press(box, Qt::Key_C); }));
  if (ask) {
    qsizetype length = 0;
    print("a client asks for the text",
          measure([&] { length = QGuiApplication::clipboard()->text().size(); }));
    std::printf("  the client got %lld characters%s\n", static_cast<long long>(length),
                length == log.store().size() ? ", the whole log" : "");
  }
  if (paste) {
    QComboBox line;
    transmit::ComboSlots recent(line, kCharacterSlots);
    line.show();
    line.setFocus();
    QApplication::processEvents();
    print("Ctrl+V into a send line", measure([&] {
            press(line, Qt::Key_V);
            QApplication::processEvents();
          }));
    std::printf("  the line holds %lld characters and shows %lld\n",
                static_cast<long long>(recent.editText().size()),
                static_cast<long long>(line.lineEdit()->text().size()));
  }
  std::printf("  resident at the end %.0f MB\n",
              static_cast<double>(selfStatusKiB("VmRSS")) * 1024 / 1e6);
  return 0;
}
