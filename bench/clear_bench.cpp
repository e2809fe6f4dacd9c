// Clear on a large log through the real window: how long the window's thread is held by the
// click, and the resident size before the fill, with the log, right after the click, once the
// memory has had a moment to go back to the system, and after the next key typed into the log
// (until then the Clear can be undone, and its step holds the log). Several rounds, since memory
// the allocator keeps shows only from the second on.
#include "log/receive_log.h"
#include "logview/log_view.h"
#include "window/form.h"

#include "support/memory.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double residentMiB() {
  return static_cast<double>(porttool::bench::residentKiB()) / 1024.0;
}

void settle(int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  double gib = 2;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--gib") && i + 1 < argc)
      gib = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--gib G] [--rounds N]\n", argv[0]);
      return 2;
    }
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  QTemporaryDir scratch;
  setenv("PORTTOOL_PORTS", scratch.path().toLocal8Bit().constData(), 1);
  // No device: the box that says so is answered, and the log is filled directly.
  QTimer boxes;
  QObject::connect(&boxes, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
  });
  boxes.start(20);
  StartupOptions options;
  options.arguments = {"3", "9600"};
  options.executablePath = scratch.filePath("porttool").toStdString();
  TForm1 form(std::move(options));
  form.show();
  settle(300);

  // Received items, HEX and character runs: each item is one byte of the store.
  const auto items = static_cast<std::size_t>(gib * 1024 * 1024 * 1024);
  std::vector<porttool::log::LogItem> batch(16u << 20);
  for (std::size_t i = 0; i < batch.size(); ++i)
    batch[i] = {static_cast<std::uint8_t>(i * 7), (i >> 20) % 2 == 0};
  std::printf("clear_bench: %.2f GiB of received items in the window's log, %d rounds\n", gib,
              rounds);
  for (int round = 1; round <= rounds; ++round) {
    const double before = residentMiB();
    // What else the session allocates meanwhile and keeps past the Clear (events, lines, the
    // view's caches) lies between the log's chunks, as a little of it does in a real session.
    std::vector<std::unique_ptr<char[]>> kept;
    for (std::size_t done = 0; done < items; done += batch.size()) {
      for (std::size_t piece = 0; piece < batch.size(); piece += 1u << 20) {
        form.InBuf->log().AppendToLog(
            std::span(batch).subspan(piece, std::min<std::size_t>(1u << 20, batch.size() - piece)));
        kept.push_back(std::make_unique<char[]>(256));
      }
      QApplication::processEvents();
    }
    settle(200);
    const double full = residentMiB();
    const auto t0 = Clock::now();
    form.InClear->click();
    const double heldMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const double right = residentMiB();
    settle(2000);
    const double after = residentMiB();
    // The cleared log stays with the Clear's undo step until the next edit: a key typed into
    // the log lets it go.
    form.InBuf->setFocus();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    const auto t1 = Clock::now();
    QApplication::sendEvent(form.InBuf, &key);
    const double editMs = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
    settle(2000);
    const double edited = residentMiB();
    std::printf(
        "round %d: window held %.1f ms by Clear, %.1f ms by the next key; resident MiB: %.0f "
        "before, %.0f full, %.0f right after, %.0f 2 s after (the Clear undoable), %.0f 2 s "
        "after the next key\n",
        round, heldMs, editMs, before, full, right, after, edited);
    form.InBuf->log().Clear();  // the key, so that the next round starts empty
    settle(200);
  }
  return 0;
}
