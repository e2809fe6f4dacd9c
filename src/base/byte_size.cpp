/*
 * Converts between byte counts and short size texts; both directions use one unit table, where
 * each step is a factor of 1024.
 */
#include "base/byte_size.h"

#include <array>
#include <limits>

namespace porttool {

namespace {
constexpr std::array<char, 4> kUnits = {'K', 'M', 'G', 'T'};
}

std::optional<std::uint64_t> parseByteSize(std::string_view text) {
  std::size_t at = 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const auto digit = static_cast<std::uint64_t>(text[at] - '0');
    // Tested before multiplying, so the value can't wrap: 18446744073709551615 passes,
    // 18446744073709551616 doesn't.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (at == 0) return std::nullopt;
  std::string_view unit = text.substr(at);
  int shift = 0;
  if (!unit.empty()) {
    const char u = static_cast<char>(unit[0] >= 'a' && unit[0] <= 'z' ? unit[0] - 32 : unit[0]);
    for (std::size_t i = 0; i < kUnits.size(); ++i)
      if (kUnits[i] == u) shift = 10 * static_cast<int>(i + 1);
    if (shift > 0) unit.remove_prefix(1);
    // An "i" counts only after a unit letter: "5KiB" and "5B" are read, "5iB" is not.
    if (shift > 0 && !unit.empty() && unit[0] == 'i') unit.remove_prefix(1);
    if (!unit.empty() && (unit[0] == 'B' || unit[0] == 'b')) unit.remove_prefix(1);
    if (!unit.empty()) return std::nullopt;
  }
  // Bits shifted out would be lost: 16777215T fits, 16777216T is refused.
  if (shift > 0 && value > (kMax >> shift)) return std::nullopt;
  return value << shift;
}

std::string byteSizeText(std::uint64_t bytes) {
  int unit = 0;
  // Divides only while nothing is lost: 1610612736 becomes 1572864, then 1536, giving "1536M".
  // Zero would divide evenly at every step, so it is kept out and gives "0".
  while (unit < static_cast<int>(kUnits.size()) && bytes != 0 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  std::string text = std::to_string(bytes);
  if (unit > 0) text += kUnits[static_cast<std::size_t>(unit - 1)];
  return text;
}

}  // namespace porttool
