// Built and run only under the thread sanitizer (tests/base/CMakeLists.txt). Another thread hands
// a value to the event loop's thread with a queued call and the call reads it.
//   before: the value is written before the post; the hand-off orders it, nothing is reported.
//   after:  it is written after the post as well: a race of this program's own, under Qt's event
//           loop on the reading side, which the sanitizer must report with our suppressions.

#include "base/postable.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool after = argc > 1 && std::strcmp(argv[1], "after") == 0;
  int value = 0;
  int seen = -1;
  // Relaxed, so it orders nothing for the sanitizer: it only makes the call read after the write,
  // in every run, rather than sometimes before the poster has let go of the call.
  std::atomic<bool> written{false};
  std::thread poster([&] {
    value = 1;
    QMetaObject::invokeMethod(&app, porttool::base::postable([&] {
      while (after && !written.load(std::memory_order_relaxed)) std::this_thread::yield();
      seen = value;
      QCoreApplication::quit();
    }),
                              Qt::QueuedConnection);
    if (after) {
      value = 2;
      written.store(true, std::memory_order_relaxed);
    }
  });
  const int code = QCoreApplication::exec();
  poster.join();
  std::printf("the call saw %d\n", seen);
  return code;
}
