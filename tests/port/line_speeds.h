#pragma once

#include <cstdint>
#include <optional>

namespace porttool::testing {

// The line's rates as the kernel keeps them; `other` when the rate is given as BOTHER.
struct LineSpeeds {
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  bool other = false;
};
std::optional<LineSpeeds> readLineSpeeds(int fd);

}  // namespace porttool::testing
