#pragma once

#include "capture/stamp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace porttool::capture {

// A recording's times file is text, one line per received chunk or event:
//
//   2027-01-02T14:40:07.123456Z +01:00 812.004211 rx 0 37 chars
//   2027-01-02T14:40:08.000102Z +01:00 812.880017 gone
//
// the arrival time in UTC, the local offset then, the monotonic clock in seconds, and what came:
// "rx OFFSET LENGTH FORMAT" names bytes of the bytes file (FORMAT "hex" or "chars", the HEX
// state they were read under); anything else is an event. Lines starting with "#" say what the
// file is.
inline constexpr std::string_view kTimesMagic = "# porttool capture 1";

struct TimesLine {
  Stamp stamp;
  bool received = false;
  std::uint64_t offset = 0;  // received only
  std::uint64_t length = 0;
  bool hex = false;
  std::string event;  // the rest of an event line, e.g. "reception on"
};

std::string receivedLine(const Stamp& stamp, std::uint64_t offset, std::uint64_t length, bool hex);
std::string eventLine(const Stamp& stamp, std::string_view what);

// One line without its "\n"; nothing for a line that is not one of the above (a comment, or a
// line cut short).
std::optional<TimesLine> parseTimesLine(std::string_view line);

// Bytes as upper-case hex digits, as sends are written down.
std::string hexText(std::string_view bytes);

}  // namespace porttool::capture
