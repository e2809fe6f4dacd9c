/*
 * Pins down which texts count as a signed 32-bit integer. parseIntegerText() returns nothing for a
 * text it refuses, while integerFromText() throws a ConvertError that quotes it. Most tests hand a
 * table of texts and expected values to expectCases(), each table built around one rule such as
 * range, hex marks or spaces. A further test formats fixed and random values in several notations
 * and reads them back, and the last ones tie the throwing function to the other.
 */
#include "base/integer_text.h"
#include "base/error.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace porttool {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

struct Case {
  std::string text;
  std::optional<std::int32_t> value;  // nothing: not an integer text
};

// Writes bytes outside printable ASCII as \xNN, so that tabs, zero bytes and non-ASCII letters can
// be told apart in a failure message.
std::string printable(const std::string& text) {
  std::string out;
  // Unsigned, as a negative char would be widened with its sign: 0xA0 would print as \xFFFFFFA0,
  // too long for the buffer.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return "\"" + out + "\"";
}

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A failure in this helper carries the same line for every table, so the trace tells which
    // text it was.
    SCOPED_TRACE(printable(c.text));
    EXPECT_EQ(parseIntegerText(c.text), c.value);
  }
}

// One sign at most, directly before the digits, and any number of leading zeros.
TEST(TextIntegerText, DecimalForms) {
  expectCases({
      {"0", 0},
      {"7", 7},
      {"9600", 9600},
      {"+9600", 9600},
      {"-9600", -9600},
      {"-0", 0},
      {"+0", 0},
      {"010", 10},  // leading zeros never mean octal
      {"007", 7},
      {"08", 8},
      {"0000000000000000000000000009600", 9600},
      {"-1", -1},
      {"1", 1},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {"- 1", std::nullopt},
      {"1-", std::nullopt},
  });
}

// The range is lopsided: 2147483648 is refused, yet -2147483648 is kMin, so the magnitude cannot
// be held in an int32_t before the sign is applied. Texts such as 4294967296 would come out as 0
// if the value were simply cut to 32 bits.
TEST(TextIntegerText, DecimalRange) {
  expectCases({
      {"2147483647", kMax},
      {"+2147483647", kMax},
      {"2147483648", std::nullopt},
      {"+2147483648", std::nullopt},
      {"-2147483648", kMin},
      {"-2147483649", std::nullopt},
      {"4294967295", std::nullopt},
      {"4294967296", std::nullopt},
      {"-4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-99999999999999999999999999999999", std::nullopt},
      {"18446744073709551616", std::nullopt},  // 2^64: must not wrap to 0
      {"18446744073709551617", std::nullopt},
      {"000000000000002147483647", kMax},
      {"-000000000000002147483648", kMin},
  });
}

// The marks $, x and 0x mean the same, and neither the mark nor the digits depend on case. $2580
// is 2 * 4096 + 5 * 256 + 8 * 16 = 9600.
TEST(TextIntegerText, HexMarks) {
  expectCases({
      {"$2580", 9600},
      {"x2580", 9600},
      {"X2580", 9600},
      {"0x2580", 9600},
      {"0X2580", 9600},
      {"0X1f", 31},
      {"$ff", 255},
      {"$FF", 255},
      {"$aBcDeF", 0xABCDEF},
      {"x0", 0},
      {"$0", 0},
      {"0x0", 0},
      {"$1A2B", 0x1A2B},
  });
}

// A mark needs at least one hex digit right after it and goes with no sign on either side. Only a
// single 0 may stand before the x, so 00x1 is refused.
TEST(TextIntegerText, HexMarkWithoutDigitsOrWithSign) {
  expectCases({
      {"$", std::nullopt},    {"x", std::nullopt},     {"X", std::nullopt},
      {"0x", std::nullopt},   {"0X", std::nullopt},    {"-$1", std::nullopt},
      {"+$1", std::nullopt},  {"+0x1", std::nullopt},  {"-0x1", std::nullopt},
      {"-x1", std::nullopt},  {"$-1", std::nullopt},   {"$+1", std::nullopt},
      {"0x-1", std::nullopt}, {"$$1", std::nullopt},   {"$0x1", std::nullopt},
      {"x0x1", std::nullopt}, {"0xx1", std::nullopt},  {"00x1", std::nullopt},
      {"0$1", std::nullopt},  {"1$", std::nullopt},    {"1$2", std::nullopt},
      {"$ 1", std::nullopt},  {"0 x1", std::nullopt},  {"$G", std::nullopt},
      {"$fg", std::nullopt},  {"0b101", std::nullopt}, {"h10", std::nullopt},
  });
}

// Eight hex digits give the 32 bits of the result, not its magnitude: 0xFFFFFFFE is 4294967294,
// and less 2^32 that is -2. This is how hex reaches negative values, as a sign is not allowed.
TEST(TextIntegerText, HexPatternIsSigned) {
  expectCases({
      {"$FFFFFFFF", -1},
      {"$ffffffff", -1},
      {"0xFFFFFFFE", -2},
      {"$80000000", kMin},
      {"$7FFFFFFF", kMax},
      {"x7fffffff", kMax},
  });
}

// Digits are counted from the first that is not zero. $0000000001FF has twelve digits but three
// that count, so it is 511; $100000000 has nine that count and is refused.
TEST(TextIntegerText, HexAtMostEightDigitsAfterLeadingZeros) {
  expectCases({
      {"$0000000001FF", 511},
      {"$000000000", 0},
      {"$00000000000000000000", 0},
      {"0x00000000FFFFFFFF", -1},
      {"x000000012345678", 0x12345678},
      {"$100000000", std::nullopt},
      {"$123456789", std::nullopt},
      {"0x1FFFFFFFF", std::nullopt},
      {"$0000000100000000", std::nullopt},
      {"$FFFFFFFFF", std::nullopt},
      // Nine characters, one of them no hex digit: invalid for that reason as well.
      {"$1234567G9", std::nullopt},
  });
}

// Only the plain space is skipped, and only ahead of the sign or mark; the other characters
// isspace() accepts are not.
TEST(TextIntegerText, LeadingSpacesOnly) {
  // The literals are split after \xA0 because a hex escape takes in all hex digits that follow it,
  // here 9600 as well.
  expectCases({
      {" 9600", 9600},
      {"     9600", 9600},
      {"  $2580", 9600},
      {" -1", -1},
      {" 0x10", 16},
      {"\t9600", std::nullopt},
      {"\n9600", std::nullopt},
      {"\r9600", std::nullopt},
      {"\v9600", std::nullopt},
      {"\f9600", std::nullopt},
      {"\xA0"
       "9600",
       std::nullopt},  // no-break space (Windows-1251 byte)
      {"\xC2\xA0"
       "9600",
       std::nullopt},  // no-break space (UTF-8)
      {"- 1", std::nullopt},
      {"$ 1", std::nullopt},
  });
}

TEST(TextIntegerText, NothingMayFollow) {
  // The explicit length 5 keeps the zero byte in the string. Without it, "9600\0" would end at the
  // zero and be a valid 9600.
  expectCases({
      {"9600 ", std::nullopt},
      {" 9600 ", std::nullopt},
      {"9600bps", std::nullopt},
      {"9600.", std::nullopt},
      {"96.00", std::nullopt},
      {"9600.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1,000", std::nullopt},
      {"9600\n", std::nullopt},
      {"9600\r\n", std::nullopt},
      {"9600\t", std::nullopt},
      {"$FF ", std::nullopt},
      {"$FFh", std::nullopt},
      {"0x10L", std::nullopt},
      {std::string("96\0"
                   "00",
                   5),
       std::nullopt},
      {std::string("9600\0", 5), std::nullopt},
      {std::string("\0"
                   "9600",
                   5),
       std::nullopt},
  });
}

// Spaces alone leave no digits to read, so they are refused like the empty text. Digits of other
// scripts do not count as digits.
TEST(TextIntegerText, EmptyAndOtherNonNumbers) {
  expectCases({
      {"", std::nullopt},
      {" ", std::nullopt},
      {"   ", std::nullopt},
      {"FF", std::nullopt},  // hex digits need a mark
      {"1A", std::nullopt},
      {"0a", std::nullopt},
      {"abc", std::nullopt},
      {"\xD0\xA4", std::nullopt},      // a Cyrillic letter
      {"\xD9\xA1", std::nullopt},      // ARABIC-INDIC DIGIT ONE
      {"\xEF\xBC\x91", std::nullopt},  // FULLWIDTH DIGIT ONE
  });
}

// Texts made from values must read back as those values, in every form the rule allows.
TEST(TextIntegerText, FormattedValuesReadBack) {
  // The edges of the range and the values around a change in digit count are named here, since
  // random ones would hardly ever hit them.
  std::vector<std::int32_t> values = {0,   1,   -1,   9,    10,       15,      16,
                                      255, 256, kMax, kMin, kMin + 1, kMax - 1};
  // A fixed seed, so that a failure comes back on the next run.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<std::int32_t> any(kMin, kMax);
  for (int i = 0; i < 2000; ++i) values.push_back(any(random));
  for (std::int32_t v : values) {
    SCOPED_TRACE(v);
    // The same 32 bits as an unsigned value, as the hex formats print them: -1 becomes FFFFFFFF.
    const auto pattern = static_cast<std::uint32_t>(v);
    char text[64];
    std::snprintf(text, sizeof text, "%" PRId32, v);
    EXPECT_EQ(parseIntegerText(text), v) << text;
    std::snprintf(text, sizeof text, "   %+" PRId32, v);
    EXPECT_EQ(parseIntegerText(text), v) << text;
    std::snprintf(text, sizeof text, "$%" PRIX32, pattern);
    EXPECT_EQ(parseIntegerText(text), v) << text;
    std::snprintf(text, sizeof text, "0x%" PRIx32, pattern);
    EXPECT_EQ(parseIntegerText(text), v) << text;
    // Padded to sixteen digits, so at least eight zeros lead and must not count towards the limit
    // of eight.
    std::snprintf(text, sizeof text, "X%016" PRIX32, pattern);
    EXPECT_EQ(parseIntegerText(text), v) << text;
    // A ninth significant digit in front of any pattern is too many.
    std::snprintf(text, sizeof text, "$1%08" PRIX32, pattern);
    EXPECT_EQ(parseIntegerText(text), std::nullopt) << text;
    // Decimal beyond the range on either side.
    std::snprintf(text, sizeof text, "%" PRId64,
                  std::int64_t{v} + (v < 0 ? -4294967296 : 4294967296));
    // The shift by 2^32 leaves the low 32 bits as they were: 5 becomes 4294967301, which a reader
    // that merely cuts to 32 bits would take for 5.
    EXPECT_EQ(parseIntegerText(text), std::nullopt) << text;
  }
}

TEST(IntegerFromText, AgreesWithParseIntegerText) {
  for (const std::string text : {"9600", " +12", "$FFFFFFFF", "0X1f", "-2147483648", "0"}) {
    SCOPED_TRACE(text);
    // Ends the test here if there is no value, because the next line dereferences the optional.
    ASSERT_TRUE(parseIntegerText(text).has_value());
    EXPECT_EQ(integerFromText(text), *parseIntegerText(text));
  }
}

// The text is quoted as it came, leading and trailing spaces and non-ASCII bytes included.
TEST(IntegerFromText, MessageHoldsTheWholeText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "'' is not a valid integer value"},
      {"9600 ", "'9600 ' is not a valid integer value"},
      {"  9600bps", "'  9600bps' is not a valid integer value"},
      {"2147483648", "'2147483648' is not a valid integer value"},
      {"0x", "'0x' is not a valid integer value"},
      {"12.5", "'12.5' is not a valid integer value"},
      {"\xD0\xA4", "'\xD0\xA4' is not a valid integer value"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(printable(text));
    try {
      integerFromText(text);
      // Reached only if the call returned; another type of exception would leave the test and fail
      // it as well.
      ADD_FAILURE() << "no exception";
    } catch (const ConvertError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// Handlers for Error or std::runtime_error catch a failed conversion too.
TEST(IntegerFromText, ConversionErrorIsAnError) {
  EXPECT_THROW(integerFromText("x"), ConvertError);
  EXPECT_THROW(integerFromText("x"), Error);
  EXPECT_THROW(integerFromText("x"), std::runtime_error);
}

}  // namespace
}  // namespace porttool
