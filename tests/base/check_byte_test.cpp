/*
 * Checks the check byte, the value that brings the sum of all bytes to a multiple of 256, both
 * from checkByteOf() in one go and from a CheckByte fed piece by piece.
 */
#include "base/check_byte.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace porttool {
namespace {

TEST(TextCheckByte, NumberLineExamples) {
  struct Case {
    std::string bytes;
    std::uint8_t check;
  };
  // For 55 01 02 the sum is 0x58, and 0x100 - 0x58 = 0xA8. For FF FF it is 0x1FE, of which only
  // 0xFE counts, giving 0x02.
  const std::vector<Case> cases = {
      {"", 0x00},
      {"\x55\x01\x02", 0xA8},
      {std::string(1, '\0'), 0x00},
      {"\xFF", 0x01},
      {"\x2C", 0xD4},
      {"\x0A", 0xF6},
      {"\x01", 0xFF},
      {"\x01\x02\x03", 0xFA},
      {"\x01\x05", 0xFA},
      {"\xFF\xFF", 0x02},
      {"\x2B", 0xD5},
      {"\x0A\xFF", 0xF7},
      {"\x0A\xFF\xFF", 0xF8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkByteOf(c.bytes), c.check) << testing::PrintToString(c.bytes);
    CheckByte byByte;
    for (char b : c.bytes) byByte.add(static_cast<std::uint8_t>(b));
    EXPECT_EQ(byByte.value(), c.check);
  }
}

TEST(TextCheckByte, BytesAndCheckByteAddUpToZero) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  // Starts at no bytes at all, and goes far enough for the sum to pass 256 many times.
  for (int n = 0; n < 300; ++n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += static_cast<char>(byte(random));
    unsigned sum = checkByteOf(bytes);
    for (unsigned char b : bytes) sum += b;
    EXPECT_EQ(sum % 256, 0u) << n;
  }
}

TEST(TextCheckByte, PartsAddUp) {
  CheckByte sum;
  sum.add("\x55");
  sum.add(std::string_view("\x01\x02"));
  EXPECT_EQ(sum.value(), 0xA8);
}

}  // namespace
}  // namespace porttool
