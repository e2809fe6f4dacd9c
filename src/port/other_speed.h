#pragma once

#include <cstdint>
#include <optional>

namespace porttool::port {

// A rate outside the B-constants, through termios2 and BOTHER (input follows output). These live
// apart because the kernel's termios headers clash with the C library's.
bool setOtherSpeed(int fd, std::uint32_t speed);

// The line's rates as the kernel keeps them; `other` when the rate is given as BOTHER.
struct LineSpeeds {
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  bool other = false;
};
std::optional<LineSpeeds> readLineSpeeds(int fd);

}  // namespace porttool::port
