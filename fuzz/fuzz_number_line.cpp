// Arbitrary bytes as a number line and as an integer text, checked against slow references
// written from the rules themselves.
#include "base/error.h"
#include "base/integer_text.h"
#include "transmit/number_line.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Aborts in every build, unlike assert, which NDEBUG removes; the fuzzer records the abort as a
// crash with its input.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool isTokenChar(char c) {
  return c == '$' || isHexDigit(c);
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  // Setting bit 0x20 makes a letter lower case: 'B' becomes 'b', which gives 11. Holds for hex
  // digits only, so callers check first.
  return (c | 0x20) - 'a' + 10;
}

// A text of zeros alone becomes empty, which the callers' loops read as the value 0.
std::string_view stripZeros(std::string_view digits) {
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// True for an empty text, so callers test for that separately.
bool allOf(std::string_view text, bool (*pred)(char)) {
  for (char c : text)
    if (!pred(c)) return false;
  return true;
}

// Decimal digits (no sign) within 0..limit, limit given as its digits; by length, then
// lexicographically, so no arithmetic can overflow.
bool decimalWithin(std::string_view digits, std::string_view limit) {
  digits = stripZeros(digits);
  // With leading zeros gone, the shorter number is the smaller one: "0099" has 2 digits against a
  // limit's 10. At equal length, character order is number order. The limit itself must have no
  // leading zeros.
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

// Has no overflow check of its own: the caller must have put the digits through decimalWithin.
std::optional<std::int64_t> decimalValue(std::string_view digits) {
  std::int64_t v = 0;
  for (char c : stripZeros(digits)) v = v * 10 + (c - '0');
  return v;
}

// The integer-text rule, form by form.
std::optional<std::int32_t> referenceIntegerText(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  for (std::string_view mark : {"0x", "0X", "$", "x", "X"}) {
    if (text.substr(0, mark.size()) != mark) continue;
    std::string_view digits = text.substr(mark.size());
    // A mark without proper hex digits is no hex form; the text goes on to the decimal rule, which
    // refuses its "x" or "$".
    if (digits.empty() || !allOf(digits, isHexDigit)) continue;
    digits = stripZeros(digits);
    // Eight hex digits fill 32 bits. Zeros in front don't count, so "$000000001" is still 1.
    if (digits.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : digits) v = v * 16 + static_cast<std::uint32_t>(hexValue(c));
    // The upper half of the range turns negative: "$FFFFFFFF" is -1.
    return static_cast<std::int32_t>(v);
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !allOf(text, isDigit)) return std::nullopt;
  // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
  if (!decimalWithin(text, negative ? "2147483648" : "2147483647")) return std::nullopt;
  // Held in 64 bits, since 2147483648 has to exist as a positive number before it is negated.
  const std::int64_t v = *decimalValue(text);
  return static_cast<std::int32_t>(negative ? -v : v);
}

// The number syntax for one token: decimal digits, or "$" and hex digits.
std::optional<std::uint8_t> referenceTokenByte(std::string_view token) {
  if (!token.empty() && token.front() == '$') {
    std::string_view digits = token.substr(1);
    if (digits.empty() || !allOf(digits, isHexDigit)) return std::nullopt;
    digits = stripZeros(digits);
    if (digits.size() > 8) return std::nullopt;
    unsigned low = 0;
    // Only the low byte is kept, so "$1FF" gives 255. Masking at each step loses nothing, as
    // higher digits never affect the lower bits.
    for (char c : digits) low = (low * 16 + static_cast<unsigned>(hexValue(c))) & 0xFFu;
    return static_cast<std::uint8_t>(low);
  }
  if (token.empty() || !allOf(token, isDigit)) return std::nullopt;
  if (!decimalWithin(token, "2147483647")) return std::nullopt;
  unsigned low = 0;
  // The same remainder modulo 256 in decimal: "300" goes 3, 30, then 300 - 256 = 44.
  for (char c : token) low = (low * 10 + static_cast<unsigned>(c - '0')) & 0xFFu;
  return static_cast<std::uint8_t>(low);
}

void checkIntegerText(std::string_view text) {
  const std::optional<std::int32_t> value = porttool::parseIntegerText(text);
  // Compares the optionals whole, so both the value and the refusal have to match.
  FUZZ_CHECK(value == referenceIntegerText(text));

  try {
    const std::int32_t thrown = porttool::integerFromText(text);
    // The throwing form must succeed exactly where the other one returned a value, and with the
    // same number.
    FUZZ_CHECK(value && thrown == *value);
  } catch (const porttool::ConvertError& e) {
    FUZZ_CHECK(!value);
    // what() is a C string: a text holding NUL shows up to its first NUL.
    const std::string message = "'" + std::string(text) + "' is not a valid integer value";
    FUZZ_CHECK(std::strcmp(e.what(), message.c_str()) == 0);
  }

  if (value) {
    // Every value reads back from its decimal and its "$" form.
    FUZZ_CHECK(porttool::parseIntegerText(std::to_string(*value)) == value);
    char hex[16];
    // The cast keeps the bit pattern, so -1 prints as "$FFFFFFFF" and has to read back as -1. "$",
    // eight digits and the NUL fit the buffer.
    std::snprintf(hex, sizeof hex, "$%X", static_cast<unsigned>(*value));
    FUZZ_CHECK(porttool::parseIntegerText(hex) == value);
  }
}

void checkNumberLine(std::string_view line) {
  using porttool::transmit::NumberStep;
  const std::vector<std::string_view> tokens = porttool::transmit::numberTokens(line);

  // Longest runs of token characters, none lost.
  std::string kept, joined;
  for (char c : line)
    if (isTokenChar(c)) kept += c;
  for (std::string_view token : tokens) {
    FUZZ_CHECK(!token.empty() && allOf(token, isTokenChar));
    // Each token must be a view into the line itself, not into a copy; the offset computed next
    // relies on it.
    FUZZ_CHECK(token.data() >= line.data() &&
               token.data() + token.size() <= line.data() + line.size());
    const std::size_t at = static_cast<std::size_t>(token.data() - line.data());
    // The neighbour on either side must be the line's edge or a separator, otherwise the run was
    // cut short.
    FUZZ_CHECK(at == 0 || !isTokenChar(line[at - 1]));
    FUZZ_CHECK(at + token.size() == line.size() || !isTokenChar(line[at + token.size()]));
    joined += token;
  }
  // For "12 $F" both are "12$F"; a dropped, repeated or reordered token would show here.
  FUZZ_CHECK(joined == kept);

  const std::vector<NumberStep> withCheck = porttool::transmit::numberLineSteps(line, true);
  const std::vector<NumberStep> without = porttool::transmit::numberLineSteps(line, false);
  // An empty line gives no check step either, while a line of separators alone still gives one,
  // with the value 0.
  if (line.empty()) {
    FUZZ_CHECK(withCheck.empty() && without.empty());
    return;
  }
  FUZZ_CHECK(without.size() == tokens.size());
  FUZZ_CHECK(withCheck.size() == tokens.size() + 1);

  unsigned sum = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::optional<std::uint8_t> expected = referenceTokenByte(tokens[i]);
    FUZZ_CHECK(porttool::transmit::numberTokenByte(tokens[i]) == expected);
    // A bad token keeps its place in the list as a BadDigit step, so steps and tokens share their
    // index.
    const NumberStep step = expected ? NumberStep{NumberStep::Kind::Byte, *expected}
                                     : NumberStep{NumberStep::Kind::BadDigit, 0};
    FUZZ_CHECK(without[i] == step);
    FUZZ_CHECK(withCheck[i] == step);
    // Bad tokens add nothing to the sum.
    if (expected) sum += *expected;
  }
  // The token bytes and the check byte add up to 0 modulo 256.
  const NumberStep& check = withCheck.back();
  FUZZ_CHECK(check.kind == NumberStep::Kind::Check);
  // For "1 2" the sum is 3 and the check byte must be 253, which makes 256.
  FUZZ_CHECK(((sum + check.value) & 0xFFu) == 0);
}

}  // namespace

// Passes the raw bytes to both checks with their length, so NULs inside are kept. A mismatch ends
// the process; returning means that the input passed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkIntegerText(input);
  checkNumberLine(input);
  return 0;
}
