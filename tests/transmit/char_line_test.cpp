/*
 * Checks how a line of characters is split into writes: first the line itself, then a carriage
 * return if autoLF is set, then a check byte if asked for. The writes are compared as lists of hex
 * strings, so both their order and their boundaries count.
 */
#include "transmit/char_line.h"

#include "support/bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace porttool::transmit {
namespace {

using testing::hexBytes;
using namespace std::string_literals;

// Despite its name, autoLF adds the single byte 0D and no line feed.
struct FrameCase {
  const char* name;
  std::string line;
  bool autoLF;
  bool checkByte;
  std::vector<std::string> writes;  // each as hex, one entry per write
};

std::vector<std::string> asHex(const std::vector<std::string>& writes) {
  std::vector<std::string> out;
  for (const std::string& w : writes) out.push_back(hexBytes(w));
  return out;
}

// The check byte brings the low byte of the line's sum to zero: 61 + 62 + 63 is 0x126, and 0x100 -
// 0x26 is DA. A sum of 0x100 needs nothing more, so it gives 00.
TEST(TransmitCharLine, WritesInOrder) {
  const std::vector<FrameCase> cases = {
      {"abc plain", "abc", false, false, {"61 62 63"}},
      {"abc with CR", "abc", true, false, {"61 62 63", "0D"}},
      {"abc with check", "abc", false, true, {"61 62 63", "DA"}},
      // The check byte covers the line only, so the five bytes add up to 13, not 0.
      {"abc with CR and check", "abc", true, true, {"61 62 63", "0D", "DA"}},
      {"sum of 0x100 gives 00", "UUV", false, true, {"55 55 56", "00"}},
      {"one blank", " ", false, true, {"20", "E0"}},
      {"blanks are sent as they are", " a ", true, false, {"20 61 20", "0D"}},
      {"cp1251 capital A", "\xC0", false, true, {"C0", "40"}},
      {"NUL, CR and LF inside the line", "a\0\r\nb"s, true, true, {"61 00 0D 0A 62", "0D", "26"}},
      {"all bits set", "\xFF\xFF", false, true, {"FF FF", "02"}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asHex(characterLineWrites(c.line, c.autoLF, c.checkByte)), c.writes);
  }
}

// An empty line suppresses the carriage return and the check byte as well.
TEST(TransmitCharLine, EmptyLineWritesNothing) {
  for (bool autoLF : {false, true}) {
    for (bool check : {false, true}) {
      EXPECT_TRUE(characterLineWrites("", autoLF, check).empty()) << autoLF << check;
    }
  }
}

TEST(TransmitCharLine, LongLineIsOneWrite) {
  const std::string line(100000, 'z');
  const auto writes = characterLineWrites(line, true, true);
  // The count must hold before the elements are indexed below.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], line);
  EXPECT_EQ(writes[1], "\r");
  // 100000 * 0x7A = 0xBA2840, low byte 0x40, so the check byte is 0xC0.
  EXPECT_EQ(hexBytes(writes[2]), "C0");
}

}  // namespace
}  // namespace porttool::transmit
