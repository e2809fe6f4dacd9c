// find_window_bench: a long log in the real window (offscreen), and what the operator does with
// it that could hold the window: finding as one types (text and bytes, the match at the very end
// or nowhere), scrolling from the end to the top with times shown and without (in turns, in the
// same run), and Save with times beside Save to. A 10 ms timer on the window's thread runs
// throughout; each step prints its time and how late the timer's ticks came (p50, p99, max).
//
//   find_window_bench [MiB of log text, 1024 by default] [scroll] [find] [save]
//
// Naming steps runs only those (all of them by default).
//
// The log is random received bytes shown as HEX, one batch of 64 Ki items a millisecond apart,
// with typed text and a few received items at its end that are found nowhere else. The exit
// code is 0 whatever the figures are.
#include "log/receive_log.h"
#include "logview/find_line.h"
#include "logview/log_view.h"
#include "window/form.h"

#include "support/memory.h"
#include "support/stats.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace porttool;
using bench::Clock;

void spin(std::chrono::milliseconds time) {
  const auto until = Clock::now() + time;
  while (Clock::now() < until) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Spins until `done` holds, at most `limit`; false when it never did.
bool spinUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A 10 ms timer on the window's thread: how late its ticks come while it is being watched.
class Ticks {
 public:
  Ticks() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      if (watching_ && last_ != Clock::time_point{})
        late_.push_back(std::max(0.0, bench::seconds(now - last_) * 1e3 - 10.0));
      last_ = now;
    });
    timer_.start(10);
  }
  void watch() {
    late_.clear();
    last_ = {};
    watching_ = true;
  }
  void stop() { watching_ = false; }
  std::string summary() const {
    char text[160];
    std::snprintf(text, sizeof text, "timer late p50 %5.1f ms, p99 %5.1f ms, max %6.1f ms (%zu)",
                  bench::percentile(late_, 0.5), bench::percentile(late_, 0.99),
                  late_.empty() ? 0.0 : *std::max_element(late_.begin(), late_.end()),
                  late_.size());
    return text;
  }
  double p99() const { return bench::percentile(late_, 0.99); }

 private:
  QTimer timer_;
  std::vector<double> late_;
  Clock::time_point last_{};
  bool watching_ = false;
};

void typeInto(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    // As one types: the window goes on between keys.
    spin(std::chrono::milliseconds(120));
  }
}

struct FindCase {
  const char* what;
  int mode;  // 0 text, 1 bytes
  QString query;
};

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
  std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
  const auto runs = [&only](const char* step) {
    return only.empty() || std::find(only.begin(), only.end(), step) != only.end();
  };
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  QTemporaryDir scratch;
  setenv("PORTTOOL_PORTS", scratch.path().toLocal8Bit().constData(), 1);
  // No device: the box that says so is answered; the save dialog gets the file's name.
  QString saveAs;
  QTimer modal;
  QObject::connect(&modal, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(w)) box->accept();
    if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
      dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(saveAs);
      static_cast<QDialog*>(dialog)->accept();
    }
  });
  modal.start(20);
  StartupOptions options;
  options.arguments = {"3", "9600"};
  options.executablePath = scratch.filePath("porttool").toStdString();
  TForm1 form(std::move(options));
  form.show();
  spin(std::chrono::milliseconds(300));
  logview::LogView& view = *form.InBuf;
  log::ReceiveLog& log = view.log();

  std::int64_t now = 1'798'000'000'000;  // 2026-12-23
  log.setClock([&now] { return now; });
  const log::LogStore::Pos target = static_cast<log::LogStore::Pos>(mib) << 20;
  std::mt19937_64 rng(18);
  std::vector<log::LogItem> batch(1 << 16);
  const auto fillStart = Clock::now();
  while (log.store().size() < target) {
    for (log::LogItem& item : batch) item = {static_cast<std::uint8_t>(rng()), true};
    log.AppendToLog(batch);
    ++now;
    if ((log.store().size() >> 20) % 64 == 0) QApplication::processEvents();
  }
  log.insert(log.store().size(), u"FINDME");
  std::vector<log::LogItem> tail;
  for (const char c : std::string("\xFE\xED\xFA\xCE\xCA\xFE"))
    tail.push_back({static_cast<std::uint8_t>(c), true});
  log.AppendToLog(tail);
  spin(std::chrono::milliseconds(300));
  std::printf(
      "find_window_bench: %.0f MiB of log text (HEX, random), %lld rows' times kept in "
      "%zu arrivals; filled in %.1f s; resident %.0f MiB\n",
      static_cast<double>(log.store().size()) / (1 << 20),
      static_cast<long long>(log.store().lineCount()), log.arrivalsKept(),
      bench::seconds(Clock::now() - fillStart), static_cast<double>(bench::residentKiB()) / 1024.0);

  Ticks ticks;

  // --- Scrolling from the end to the top, times shown and not, in turns --------------------
  if (runs("scroll")) {
    QScrollBar* bar = view.verticalScrollBar();
    const int kSteps = 400;
    const int kRounds = 5;
    std::vector<double> jumps[2], steps[2];
    int rows[2] = {0, 0};
    for (int round = 0; round < kRounds * 2; ++round) {
      const bool times = round % 2 == 1;
      view.setShowTimes(times);
      bar->setValue(bar->maximum());
      spin(std::chrono::milliseconds(100));
      rows[times] = bar->maximum();
      // The whole way in one go (the scroll bar dragged to the top), ten times.
      for (int i = 0; i < 10; ++i) {
        bar->setValue(bar->maximum());
        view.viewport()->repaint();
        const auto t0 = Clock::now();
        bar->setValue(0);
        view.viewport()->repaint();
        jumps[times].push_back(bench::seconds(Clock::now() - t0) * 1e3);
      }
      // Step by step: every stop a screenful at a new place, each painted.
      bar->setValue(bar->maximum());
      view.viewport()->repaint();
      for (int i = kSteps; i-- > 0;) {
        const auto t0 = Clock::now();
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * i / kSteps));
        view.viewport()->repaint();
        steps[times].push_back(bench::seconds(Clock::now() - t0) * 1e3);
      }
    }
    view.setShowTimes(false);
    // Medians, so that what else the machine does meanwhile weighs little.
    std::printf("scrolling, end to top (%d rounds each, in turns; medians):\n", kRounds);
    for (const bool times : {false, true})
      std::printf(
          "  %-13s  in one go: %6.3f ms;  a painted step: %6.3f ms, p90 %6.3f ms "
          "(%d steps to the top; bar 0..%d)\n",
          times ? "times shown" : "without times", bench::percentile(jumps[times], 0.5),
          bench::percentile(steps[times], 0.5), bench::percentile(steps[times], 0.9), kSteps,
          rows[times]);
    std::printf("  ratio times/without: in one go %.2f, a step %.2f (bar <= 1.2)\n",
                bench::percentile(jumps[1], 0.5) / bench::percentile(jumps[0], 0.5),
                bench::percentile(steps[1], 0.5) / bench::percentile(steps[0], 0.5));
  }

  // --- Finding as one types --------------------------------------------------------------
  if (runs("find")) {
    logview::FindLine& find = view.findLine();
    const FindCase cases[] = {
        {"text, the match at the very end", 0, QStringLiteral("findme")},
        {"text, no match (the whole log read)", 0, QStringLiteral("fe,ed,fa,ce,ca,ff,")},
        {"bytes, the match at the very end", 1, QStringLiteral("$FE $ED $FA $CE $CA $FE")},
    };
    std::printf("finding as one types (a key every 120 ms), from the top of the log:\n");
    for (const FindCase& c : cases) {
      view.setFocus();
      QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::ControlModifier);
      QApplication::sendEvent(&view, &home);
      find.open();
      find.field()->clear();
      find.mode()->setCurrentIndex(c.mode);
      spinUntil([&] { return !find.busy(); }, std::chrono::seconds(60));
      ticks.watch();
      typeInto(find.field(), c.query);
      const auto lastKey = Clock::now();
      const bool ended = spinUntil([&] { return !find.busy(); }, std::chrono::seconds(120));
      const double after = bench::seconds(Clock::now() - lastKey);
      spin(std::chrono::milliseconds(200));
      ticks.stop();
      std::printf("  %-38s %s %.2f s after the last key, \"%s\"; %s\n", c.what,
                  ended ? "done" : "NOT DONE", after, find.status().toUtf8().constData(),
                  ticks.summary().c_str());
      find.close();
      spin(std::chrono::milliseconds(100));
    }
  }

  // --- Saving, with times and without -----------------------------------------------------
  if (runs("save")) {
    std::printf("saving the whole log:\n");
    for (const bool times : {false, true}) {
      saveAs = scratch.filePath(times ? "timed.txt" : "plain.txt");
      bool saved = false;
      const auto connection =
          QObject::connect(&form, &TForm1::logSaveEnded, [&saved] { saved = true; });
      ticks.watch();
      const auto t0 = Clock::now();
      if (times)
        QMetaObject::invokeMethod(&view, "saveWithTimesRequested");
      else
        form.SaveBTN->click();
      const double asked = bench::seconds(Clock::now() - t0) * 1e3;
      spinUntil([&] { return saved; }, std::chrono::seconds(600));
      const double total = bench::seconds(Clock::now() - t0);
      ticks.stop();
      QObject::disconnect(connection);
      const auto size = std::filesystem::file_size(saveAs.toStdString());
      std::printf("  %-13s %7.0f MiB in %5.1f s (the click held the window %.0f ms); %s\n",
                  times ? "with times" : "Save to", static_cast<double>(size) / (1 << 20), total,
                  asked, ticks.summary().c_str());
      std::filesystem::remove(saveAs.toStdString());
    }
  }
  return 0;
}
