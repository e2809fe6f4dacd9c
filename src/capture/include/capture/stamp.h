#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace porttool::capture {

// When something happened: the real-time clock for people (UTC, and the local offset then) and
// the monotonic clock for order, both in microseconds.
struct Stamp {
  std::int64_t realUs = 0;  // since 1970-01-01 UTC
  std::int64_t monoUs = 0;  // since some fixed moment of this boot
  int offsetMinutes = 0;    // local time minus UTC at realUs
  bool operator==(const Stamp&) const = default;
};

// The system's clocks now.
Stamp systemNow();

// Tests set their own.
using Clock = std::function<Stamp()>;

// "2027-01-02T14:40:07.123456Z"
std::string utcText(std::int64_t realUs);
// "+01:00"
std::string offsetText(int offsetMinutes);
// Local time, for file names: "2027-01-02T15-40-07" (no colons: Windows forbids them).
std::string localNameText(const Stamp& stamp);
// The local calendar day, as a number that changes at local midnight.
std::int64_t localDay(const Stamp& stamp);

// Parses utcText() and offsetText(); false when the text is not that.
bool parseUtc(const std::string& text, std::int64_t& realUs);
bool parseOffset(const std::string& text, int& offsetMinutes);

}  // namespace porttool::capture
