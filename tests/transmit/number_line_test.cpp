/*
 * Checks how a typed line of numbers is cut into tokens, how each token becomes a byte or a bad
 * mark, and which check byte closes the line. Most tests are tables of a line and its expected
 * steps, which expectLines runs through numberLineSteps and compares as text made by render. The
 * last three call numberTokens and numberTokenByte directly, so a failure there points to the
 * cutting or the conversion alone.
 */
#include "transmit/number_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace porttool::transmit {
namespace {

using namespace std::string_literals;

// Steps as "0A FF bad | F7": token bytes, "bad" for a bad token, the check byte after "|".
std::string render(const std::vector<NumberStep>& steps) {
  std::string out;
  for (const NumberStep& s : steps) {
    if (!out.empty()) out += ' ';
    char hex[4];
    // Two hex digits and the terminator fit in hex; the size passed keeps a larger value from
    // writing past it.
    std::snprintf(hex, sizeof hex, "%02X", s.value);
    switch (s.kind) {
      case NumberStep::Kind::Byte:
        out += hex;
        break;
      case NumberStep::Kind::BadDigit:
        out += "bad";
        // No expected text contains this mark, so a bad step that carries a nonzero value fails
        // its comparison.
        if (s.value != 0) out += "(value set)";
        break;
      case NumberStep::Kind::Check:
        out += "| ";
        out += hex;
        break;
    }
  }
  return out;
}

std::string withoutCheck(const std::string& rendered) {
  const auto bar = rendered.find('|');
  if (bar == std::string::npos) return rendered;
  // Takes the blank before the bar away too: "0A FF bad | F7" becomes "0A FF bad", and "| 00"
  // becomes empty.
  std::string out = rendered.substr(0, bar);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct LineCase {
  std::string line;
  std::string steps;  // with the check byte on
};

// Runs each line with and without the check byte; switching it off must remove that last step and
// change nothing else.
void expectLines(const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    EXPECT_EQ(render(numberLineSteps(c.line, true)), c.steps);
    EXPECT_EQ(render(numberLineSteps(c.line, false)), withoutCheck(c.steps));
  }
}

// The check byte brings the sum of the written bytes to zero modulo 256: 55 + 01 + 02 is 58 hex,
// so A8 follows. A number above 255 keeps its low byte: 300 is 12C hex and gives 2C.
TEST(TransmitNumberLine, WorkedExamples) {
  expectLines({
      {"$55 1 2", "55 01 02 | A8"},
      {"256", "00 | 00"},
      {"255", "FF | 01"},
      {"300", "2C | D4"},
      {"010", "0A | F6"},
      {"-1", "01 | FF"},
      {"1;2/3", "01 02 03 | FA"},
      {"1.5", "01 05 | FA"},
      {"$ff,$FF", "FF FF | 02"},
      {"$1A2B", "2B | D5"},
      {"$FFFFFFFF", "FF | 01"},
      {"2147483647", "FF | 01"},
      {",,,", "| 00"},
  });
}

// The "s" suffix keeps the zero byte in the line, and literals are split after a hex escape so
// that a following digit isn't read as part of it.
TEST(TransmitNumberLine, SeparatorsMakeNoEmptyTokens) {
  expectLines({
      {"1 2", "01 02 | FD"},
      {"1  2", "01 02 | FD"},
      {"  1 2  ", "01 02 | FD"},
      {"   ", "| 00"},
      {"1\t2\r\n3", "01 02 03 | FA"},
      {"1\0"s
       "2",
       "01 02 | FD"},
      {"g1h2z", "01 02 | FD"},
      // Ф in code page 1251; every byte from 0x80 up separates.
      {"5\xD4"
       "6",
       "05 06 | F5"},
      {"\x80"
       "1\xFF"
       "2\xC1",
       "01 02 | FD"},
  });
}

// Leading zeros neither mean octal nor count towards the limit, which is 2147483647 here, lower
// than for hex.
TEST(TransmitNumberLine, DecimalTokens) {
  expectLines({
      {"010", "0A | F6"},
      {"007", "07 | F9"},
      {"0", "00 | 00"},
      {"0000000000002147483647", "FF | 01"},
      {"2147483647", "FF | 01"},
      {"2147483648", "bad | 00"},
      {"4294967295", "bad | 00"},
      {"99999999999999999999", "bad | 00"},
      // Signs only separate: no negative number can be written.
      {"-1", "01 | FF"},
      {"+5", "05 | FB"},
      {"--1+-2", "01 02 | FD"},
  });
}

// The limit is on the value, not the digit count: $0000000001FF passes with twelve digits,
// $100000000 fails with nine.
TEST(TransmitNumberLine, HexTokens) {
  expectLines({
      {"$FF", "FF | 01"},
      {"$ff", "FF | 01"},
      {"$fF", "FF | 01"},
      {"$FFFFFFFF", "FF | 01"},
      {"$100000000", "bad | 00"},
      {"$123456789", "bad | 00"},
      {"$0000000001FF", "FF | 01"},
      {"$000000000000", "00 | 00"},
      {"$80000000", "00 | 00"},
      {"$7FFFFF80", "80 | 80"},
  });
}

// A dollar sign counts only at the start of a token, and letters need it. One bad token doesn't
// stop the tokens after it.
TEST(TransmitNumberLine, BadTokens) {
  expectLines({
      {"$", "bad | 00"},
      {"1$2", "bad | 00"},
      {"12$34", "bad | 00"},
      {"1$", "bad | 00"},
      {"$$1", "bad | 00"},
      {"FF", "bad | 00"},
      {"1A", "bad | 00"},
      {"0a", "bad | 00"},
      {"a", "bad | 00"},
      // x is a separator, so the hex marks x and 0x can't reach the conversion.
      {"0x1F", "00 bad | 00"},
      {"x1F", "bad | 00"},
      {"X10", "0A | F6"},
      {"$-1", "bad 01 | FF"},
      {"-$1", "01 | FF"},
      // A bad token writes nothing and is not counted.
      {"10,$ff;a", "0A FF bad | F7"},
      {"a 1 b 2 c", "bad 01 bad 02 bad | FD"},
  });
}

// Unlike ",,,", which has no tokens but still gets check byte 00, an empty line gets no check byte
// either.
TEST(TransmitNumberLine, EmptyLineHasNoSteps) {
  EXPECT_TRUE(numberLineSteps("", true).empty());
  EXPECT_TRUE(numberLineSteps("", false).empty());
}

TEST(TransmitNumberLine, TokensAreLongestRuns) {
  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {",,,", {}},
      {"12$34", {"12$34"}},
      {" ,1,, 2 ,", {"1", "2"}},
      {"$", {"$"}},
      {"0x1F", {"0", "1F"}},
      {"$aBcDeF09-Gg$", {"$aBcDeF09", "$"}},
      {"10,$ff;a", {"10", "$ff", "a"}},
  };
  for (const Case& c : cases) {
    const auto views = numberTokens(c.line);
    std::vector<std::string> tokens(views.begin(), views.end());
    EXPECT_EQ(tokens, c.tokens) << c.line;
    for (std::string_view v : views) {
      // Views into the line itself.
      EXPECT_GE(v.data(), c.line.data());
      // Equality is allowed because a token may run to the very end of the line.
      EXPECT_LE(v.data() + v.size(), c.line.data() + c.line.size());
    }
  }
}

TEST(TransmitNumberLine, TokenCharactersAreExactlyDollarDigitsAndHexLetters) {
  const std::string tokenChars = "$0123456789ABCDEFabcdef";
  // An int counter can reach 256 and end the loop; an 8-bit one would wrap round.
  for (int b = 0; b < 256; ++b) {
    // Between two digits, a token character joins all three into one token, while a separator
    // leaves two. Validity plays no part: "1$1" is one token, though a bad one.
    const std::string line = "1"s + static_cast<char>(b) + "1";
    const bool tokenChar = tokenChars.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(numberTokens(line).size(), tokenChar ? 1u : 2u) << "byte " << b;
  }
}

// A zero byte and a bad token must stay distinct: 256 gives 00, while 2147483648 gives no value.
TEST(TransmitNumberLine, TokenByte) {
  struct Case {
    std::string token;
    std::optional<std::uint8_t> byte;
  };
  const std::vector<Case> cases = {
      {"0", 0x00},
      {"255", 0xFF},
      {"256", 0x00},
      {"$1A2B", 0x2B},
      {"$FFFFFFFF", 0xFF},
      {"2147483647", 0xFF},
      {"2147483648", std::nullopt},
      {"$", std::nullopt},
      {"$$1", std::nullopt},
      {"1$", std::nullopt},
      {"FF", std::nullopt},
      {"$100000000", std::nullopt},
      {"$0000000001FF", 0xFF},
  };
  for (const Case& c : cases) EXPECT_EQ(numberTokenByte(c.token), c.byte) << c.token;
}

}  // namespace
}  // namespace porttool::transmit
