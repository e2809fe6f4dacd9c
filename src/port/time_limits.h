#pragma once

// The port's time-outs as both the local and the network port keep them: the total for a whole
// read or write, and the longest gap between a read's bytes, as Windows' COMMTIMEOUTS define
// them.
#include "port/port_stream.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace porttool::port::detail {

using Clock = std::chrono::steady_clock;

// Time-outs can be as large as a 32-bit count allows; ten years is "never" for any practical
// purpose and keeps the clock arithmetic clear of overflow.
inline constexpr std::int64_t kLongestWaitMs = 10LL * 365 * 24 * 3600 * 1000;

// multiplier × count + constant, in milliseconds.
inline std::int64_t totalLimitMs(int multiplier, int constant, std::size_t count) {
  const std::int64_t m = std::max(multiplier, 0);
  const std::int64_t c = std::max(constant, 0);
  const std::int64_t n = static_cast<std::int64_t>(std::min<std::size_t>(count, INT_MAX));
  return std::min(m * n + c, kLongestWaitMs);
}

// poll()'s time-out for the wait until `until`, rounded up so that we never wake just before it.
inline int pollMs(Clock::time_point now, Clock::time_point until) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
  if (ns <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>((ns + 999'999) / 1'000'000, INT_MAX));
}

// The limits of one read of `count` bytes, from when it starts.
class ReadLimits {
 public:
  ReadLimits(const Timeouts& t, std::size_t count)
      : total_(t.readMultiplier > 0 || t.readConstant > 0),
        start_(Clock::now()),
        deadline_(start_ +
                  std::chrono::milliseconds(totalLimitMs(t.readMultiplier, t.readConstant, count))),
        interval_(std::max(t.readInterval, 0)),
        lastByte_(start_) {}  // bytes already taken count as just arrived

  // Whether the read waits at all for bytes not yet there.
  bool waits() const { return total_ || interval_.count() > 0; }

  void byteArrived() { lastByte_ = Clock::now(); }

  // poll()'s time-out for the next wait, -1 for none; nothing when the read's time is up.
  std::optional<int> nextWaitMs(std::size_t got) const {
    const Clock::time_point now = Clock::now();
    int wait = -1;
    if (total_) {
      if (now >= deadline_) return std::nullopt;
      wait = pollMs(now, deadline_);
    }
    if (interval_.count() > 0 && got > 0) {
      const Clock::time_point gapEnd = lastByte_ + interval_;
      if (now >= gapEnd) return std::nullopt;
      const int gapWait = pollMs(now, gapEnd);
      wait = wait < 0 ? gapWait : std::min(wait, gapWait);
    }
    return wait;
  }

 private:
  bool total_;
  Clock::time_point start_;
  Clock::time_point deadline_;
  std::chrono::milliseconds interval_;
  Clock::time_point lastByte_;
};

}  // namespace porttool::port::detail
