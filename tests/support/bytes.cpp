/*
 * Builds printable and predictable byte strings for test comparisons, each function returning a
 * fresh string.
 */
#include "support/bytes.h"

#include <cstdio>

namespace porttool::testing {

std::string hexBytes(std::string_view bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X", c);
    if (!out.empty()) out += ' ';
    out += b;
  }
  return out;
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // Index 255 gives 1785 & 0xFF = F9; index 256 gives (1792 + 1) & 0xFF = 01, not 00.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

std::string crlfLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

}  // namespace porttool::testing
