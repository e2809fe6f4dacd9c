#pragma once

#include <cstdint>

namespace porttool::log {

// A last line of this many characters or more gets no further item; the next one starts a line.
inline constexpr int kLogLineWidth = 60;

// One received byte and the HEX state it was read under; its text is made on the window's
// thread (two upper-case hex digits, or the byte's character).
struct LogItem {
  std::uint8_t byte = 0;
  bool hex = false;
  bool operator==(const LogItem&) const = default;
};

}  // namespace porttool::log
