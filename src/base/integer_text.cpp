#include "base/integer_text.h"

#include "base/error.h"

#include <string>

namespace porttool {

namespace {

constexpr int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One or more hex digits, at most eight of them after leading zeros; the pattern is signed.
std::optional<std::int32_t> parseHex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::size_t i = 0;
  while (i < digits.size() && digits[i] == '0') ++i;
  if (digits.size() - i > 8) {
    // Too many significant digits, unless one of them is no digit at all: either way invalid.
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (; i < digits.size(); ++i) {
    const int d = hexDigit(digits[i]);
    if (d < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(d);
  }
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> parseDecimal(std::string_view text) {
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  // The magnitude may reach 2^31 for a negative value; anything beyond is out of range, so the
  // accumulator is capped there and never overflows, however many digits follow.
  constexpr std::uint64_t limit = 2147483648u;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    if (magnitude > limit) magnitude = limit + 1;
  }
  if (negative) {
    if (magnitude > limit) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude >= limit) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

}  // namespace

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::int32_t> parseIntegerText(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  const std::string_view rest = text.substr(start);
  if (rest.empty()) return std::nullopt;

  if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') return parseHex(rest.substr(1));
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
    return parseHex(rest.substr(2));
  return parseDecimal(rest);
}

std::int32_t integerFromText(std::string_view text) {
  if (const auto value = parseIntegerText(text)) return *value;
  std::string message;
  message.reserve(text.size() + 32);
  message += '\'';
  message += text;
  message += "' is not a valid integer value";
  throw ConvertError(message);
}

}  // namespace porttool
