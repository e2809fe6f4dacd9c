// What the character sets that iconv knows give.
#include "code_page_test_util.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

namespace porttool {
namespace {

TEST(TextCodePage, DefaultMatchesIconv) {
  const CodePage builtIn;
  for (const char* name : {"CP1251", "WINDOWS-1251", "cp1251"}) {
    const auto page = CodePage::named(name);
    ASSERT_TRUE(page) << name;
    EXPECT_EQ(page->name(), name);
    for (int b = 0; b < 256; ++b)
      EXPECT_EQ(page->toChar(b), builtIn.toChar(b)) << name << " byte " << b;
  }
}

TEST(TextCodePage, IconvOnlySets) {
  // Armenian has no Windows code page.
  const auto page = CodePage::named("ARMSCII-8");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->toChar(0xB2).unicode(), 0x0531);
  EXPECT_EQ(page->toByte(QChar(0x0531)), 0xB2);
  expectLossless(*page);
}

TEST(TextCodePage, BytesIconvLeavesUndefinedGetPrivateUseCharacters) {
  // 0x81, 0x8D, 0x8F, 0x90, 0x9D are undefined in 1252.
  const auto cp1252 = CodePage::named("CP1252");
  ASSERT_TRUE(cp1252);
  for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
    EXPECT_TRUE(isPrivateUse(cp1252->toChar(b).unicode()));
  expectLossless(*cp1252);
}

TEST(TextCodePage, RepeatedCharacterKeepsTheFirstByte) {
  // ARMSCII-8 gives some punctuation both its ASCII byte and a byte of its own.
  const auto page = CodePage::named("ARMSCII-8");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->toByte(QChar(u'.')), 0x2E);
  EXPECT_EQ(page->toByte(QChar(u',')), 0x2C);
  expectLossless(*page);
}

}  // namespace
}  // namespace porttool
