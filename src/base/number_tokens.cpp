#include "base/number_tokens.h"

#include "base/integer_text.h"

namespace porttool {

namespace {

bool isTokenChar(char c) {
  return c == '$' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::vector<std::string_view> numberTokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && !isTokenChar(line[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && isTokenChar(line[pos])) ++pos;
    if (pos > start) tokens.push_back(line.substr(start, pos - start));
  }
  return tokens;
}

// A token holds neither blanks, signs nor "x"/"X", so the integer-text rule can only see plain
// decimal digits or "$" followed by something: exactly the two forms a number may take. "$"
// alone, a "$" further on, hex letters without "$" and values out of range all fail the rule.
std::optional<std::uint8_t> numberTokenByte(std::string_view token) {
  const std::optional<std::int32_t> value = parseIntegerText(token);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(*value) & 0xFFu);
}

}  // namespace porttool
