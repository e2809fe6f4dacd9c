/*
 * Checks parseByteSize() and byteSizeText() as a pair: the first turns a size with an optional
 * unit into bytes or nothing, the second writes bytes as a text that the first reads back to the
 * same number.
 */
#include "base/byte_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace porttool {
namespace {

constexpr std::uint64_t kKiB = 1024;

TEST(ByteSize, ReadsWhatAPersonWrites) {
  // Units are powers of 1024 even when written MB. The largest whole number of T that fits is
  // 16777215, as 16777216 * 2^40 is already 2^64.
  const struct {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"0", 0},
      {"1500", 1500},
      {"1K", kKiB},
      {"1k", kKiB},
      {"512M", 512 * kKiB * kKiB},
      {"512MiB", 512 * kKiB * kKiB},
      {"512MB", 512 * kKiB * kKiB},
      {"2G", 2 * kKiB * kKiB * kKiB},
      {"2gib", 2 * kKiB * kKiB * kKiB},
      {"3T", 3 * kKiB * kKiB * kKiB * kKiB},
      {"100B", 100},
      {"16777215T", std::uint64_t{16777215} << 40},
      {"18446744073709551615", UINT64_MAX},
      {"", std::nullopt},
      {"G", std::nullopt},
      {"-1G", std::nullopt},
      {" 2G", std::nullopt},
      {"2G ", std::nullopt},
      {"2 G", std::nullopt},
      {"2X", std::nullopt},
      {"2iB", std::nullopt},
      {"2GiBs", std::nullopt},
      {"1.5G", std::nullopt},
      {"16777216T", std::nullopt},             // beyond 64 bits
      {"18446744073709551616", std::nullopt},  // so is this
  };
  for (const auto& c : cases) EXPECT_EQ(parseByteSize(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(ByteSize, WritesTheShortestTextThatReadsBack) {
  // The largest unit that divides the size evenly is used: 1536M would be 1.5G, which cannot be
  // read back. T is the last unit, hence 1024T.
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1500, "1500"},
      {kKiB, "1K"},
      {1536 * kKiB * kKiB, "1536M"},
      {2 * kKiB * kKiB * kKiB, "2G"},
      {kKiB * kKiB * kKiB * kKiB * kKiB, "1024T"},
      {UINT64_MAX, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(byteSizeText(c.bytes), c.text);
    EXPECT_EQ(parseByteSize(byteSizeText(c.bytes)), c.bytes);
  }
}

}  // namespace
}  // namespace porttool
