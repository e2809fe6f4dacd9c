/*
 * Waits by polling a condition with a 1 ms sleep between checks, and measures processor time.
 * waitFor also runs Qt events, so slots and timers can fulfil its condition; sleepUntil runs none.
 */
#include "support/wait.h"

#include <QCoreApplication>

#include <time.h>

#include <thread>

namespace porttool::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    // The condition is tested before the deadline, so even a zero timeout checks once.
    if (Clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool sleepUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

double processorSeconds() {
  timespec ts{};
  // This clock sums the CPU time of all the process's threads.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace porttool::testing
