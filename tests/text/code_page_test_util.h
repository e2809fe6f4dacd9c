#pragma once
// What the code-page tests of every system share.

#include "support/scoped_env.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace porttool {

inline bool isPrivateUse(char16_t c) {
  return c >= 0xE000 && c <= 0xF8FF;
}

inline std::string allBytes() {
  std::string bytes(256, '\0');
  for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
  return bytes;
}

// Every byte goes to a distinct character and back, one at a time and as a whole text.
inline void expectLossless(const CodePage& page) {
  SCOPED_TRACE(page.name());
  std::set<char16_t> seen;
  for (int b = 0; b < 256; ++b) {
    const QChar c = page.toChar(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(seen.insert(c.unicode()).second)
        << "byte " << b << " repeats U+" << std::hex << int{c.unicode()};
    EXPECT_FALSE(c.isSurrogate()) << "byte " << b;
    EXPECT_EQ(page.toByte(c), std::optional<std::uint8_t>(b)) << "byte " << b;
  }
  const std::string bytes = allBytes();
  const QString text = page.toText(bytes);
  ASSERT_EQ(text.size(), 256);
  EXPECT_EQ(page.toBytes(text), bytes);
}

using testing::ScopedEnv;

}  // namespace porttool
