#pragma once

#include <chrono>
#include <functional>

namespace porttool::testing {

// Runs the Qt event loop until `done` holds or `timeout` passes; whether it held. For what comes
// through the event loop: timers, queued signals, painting.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Looks at `done` every millisecond until it holds or `timeout` passes, running no events in
// between; whether it held. For what other threads do by themselves.
bool sleepUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Milliseconds that `f` took.
template <typename F>
long long elapsedMs(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// The processor time the whole process (all its threads) has used so far, in seconds.
double processorSeconds();

}  // namespace porttool::testing
