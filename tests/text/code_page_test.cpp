/*
 * Exercises CodePage as a two-way table between 256 bytes and 256 characters: the built-in
 * Windows-1251 table, sets found by name, tables given by the caller and the choice made through
 * PORTTOOL_CODEPAGE. The rule behind most checks is that no byte is lost: a byte that is
 * undefined, or repeats an earlier byte's character, gets a private-use character of its own, and
 * expectLossless verifies the round trip. In the other direction a character that the page lacks
 * becomes "?". Names that are no single-byte set are refused, and fromEnvironment then falls back
 * to 1251 with a warning.
 */
#include "text/code_page.h"
#include "code_page_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace porttool {
namespace {

// The known pairs are checked in both directions, so a table right one way and wrong the other
// fails here.
TEST(TextCodePage, DefaultIs1251) {
  const CodePage page;
  EXPECT_EQ(page.name(), "CP1251");
  const std::vector<std::pair<std::uint8_t, char16_t>> known = {
      {0x00, 0x0000}, {0x0D, 0x000D}, {0x3F, u'?'},   {0x41, u'A'},   {0x7F, 0x007F},
      {0x80, 0x0402}, {0x88, 0x20AC}, {0xA0, 0x00A0}, {0xA8, 0x0401}, {0xB8, 0x0451},
      {0xB9, 0x2116}, {0xC0, 0x0410}, {0xDF, 0x042F}, {0xE0, 0x0430}, {0xFF, 0x044F},
  };
  for (const auto& [byte, c] : known) {
    EXPECT_EQ(page.toChar(byte).unicode(), c) << int{byte};
    EXPECT_EQ(page.toByte(QChar(c)), byte) << int{byte};
  }
  // 0x98 is the one byte Windows-1251 leaves undefined.
  EXPECT_TRUE(isPrivateUse(page.toChar(0x98).unicode()));
  for (int b = 0; b < 256; ++b) {
    // Its private-use character was checked just above; any other byte that got one would mean a
    // hole in the built-in table.
    if (b == 0x98) continue;
    EXPECT_FALSE(isPrivateUse(page.toChar(b).unicode())) << b;
  }
  expectLossless(page);
}

// The default constructor does not read the variable; fromEnvironment does. Byte 0xC0 tells the
// sets apart: U+0410 in 1251, U+044E in KOI8-R.
TEST(TextCodePage, DefaultIgnoresTheEnvironment) {
  ScopedEnv env("PORTTOOL_CODEPAGE", "KOI8-R");
  const CodePage page;
  EXPECT_EQ(page.name(), "CP1251");
  EXPECT_EQ(page.toChar(0xC0).unicode(), 0x0410);
}

TEST(TextCodePage, TextsBothWays) {
  const CodePage page;
  // "Прием" and "я" as Windows-1251 bytes.
  EXPECT_EQ(page.toText("\xCF\xF0\xE8\xE5\xEC"), QString::fromUtf8("Прием"));
  EXPECT_EQ(page.toBytes(QString::fromUtf8("Прием")), "\xCF\xF0\xE8\xE5\xEC");
  // The length is given because a std::string made from the bare literal would stop at the zero
  // byte. Zero is an ordinary character in both directions.
  EXPECT_EQ(page.toText(std::string("a\0b", 3)), QString(QStringLiteral("a") + QChar(0) + "b"));
  EXPECT_EQ(page.toBytes(QString(QStringLiteral("a") + QChar(0) + "b")), std::string("a\0b", 3));
  EXPECT_EQ(page.toText(""), QString());
  EXPECT_EQ(page.toBytes(QString()), "");
}

// toByte reports a missing character as nullopt, while toBytes writes "?" in its place and goes
// on. The last check takes U+F799, which byte 0x99 would get if it were undefined; 1251 defines
// that byte, so the character has no byte here.
TEST(TextCodePage, CharacterThePageLacksBecomesQuestionMark) {
  const CodePage page;
  EXPECT_EQ(page.toByte(QChar(0x4E2D)), std::nullopt);  // 中
  EXPECT_EQ(page.toByte(QChar(0x00E9)), std::nullopt);  // é is in 1252, not in 1251
  // The literal is split because "\xADB" would be read as one longer hexadecimal escape.
  EXPECT_EQ(page.toBytes(QString::fromUtf8("A\xE4\xB8\xAD"
                                           "B")),
            "A?B");
  EXPECT_EQ(page.toBytes(QString::fromUtf8("caf\xC3\xA9")), "caf?");
  // A character beyond 16 bits is one character: one "?".
  EXPECT_EQ(page.toBytes(QString::fromUtf8("<\xF0\x9F\x98\x80>")), "<?>");
  // Lone surrogates are each a character the page lacks.
  const QChar high(0xD83D), low(0xDE00);
  // The x keeps the two halves apart, so each gives its own "?". In the next line they touch but
  // in the wrong order, low before high, which makes no pair either.
  EXPECT_EQ(page.toBytes(QString(high) + "x" + QString(low)), "?x?");
  EXPECT_EQ(page.toBytes(QString(low) + QString(high)), "??");
  // The private-use characters of other bytes are no byte of this page.
  EXPECT_EQ(page.toByte(QChar(0xF799)), std::nullopt);
}

// A byte and the character it must give, checked in both directions.
struct Known {
  std::uint8_t byte;
  char16_t c;
};

// A few telling bytes per set show that the right table was found, and expectLossless then covers
// all 256. IBM037 has "?" at 0x6F instead of 0x3F, so code that takes ASCII positions for granted
// fails on it.
TEST(TextCodePage, OtherSingleByteSets) {
  const std::vector<std::pair<std::string, std::vector<Known>>> sets = {
      {"CP1252", {{0x80, 0x20AC}, {0xE9, 0x00E9}, {0x9F, 0x0178}, {0x41, u'A'}}},
      {"CP866", {{0x80, 0x0410}, {0xAF, 0x043F}, {0xE0, 0x0440}, {0xF0, 0x0401}, {0xFC, 0x2116}}},
      {"KOI8-R", {{0xC1, 0x0430}, {0xE1, 0x0410}, {0xB3, 0x0401}, {0xFF, 0x042A}}},
      {"ISO-8859-1", {{0x80, 0x0080}, {0xA4, 0x00A4}, {0xFF, 0x00FF}}},
      {"ISO-8859-5", {{0xB0, 0x0410}, {0xF0, 0x2116}}},
      {"CP437", {{0x80, 0x00C7}, {0xDB, 0x2588}}},
      // A converter that holds base letters back for combining marks.
      {"CP1255", {{0xE0, 0x05D0}, {0x41, u'A'}}},
      {"CP1258", {{0x41, u'A'}, {0xC3, 0x0102}}},
      // Not even ASCII in place.
      {"IBM037", {{0xC1, u'A'}, {0x6F, u'?'}, {0x40, u' '}}},
  };
  for (const auto& [name, known] : sets) {
    const auto page = CodePage::named(name);
    ASSERT_TRUE(page) << name;
    EXPECT_EQ(page->name(), name);
    for (const Known& k : known) {
      EXPECT_EQ(page->toChar(k.byte).unicode(), k.c) << name << " byte " << int{k.byte};
      EXPECT_EQ(page->toByte(QChar(k.c)), k.byte) << name << " byte " << int{k.byte};
    }
    expectLossless(*page);
  }
}

// Includes 0x80 to 0x9F, which give the control characters U+0080 to U+009F and not private-use
// ones.
TEST(TextCodePage, IsoLatin1IsTheIdentity) {
  const auto page = CodePage::named("ISO-8859-1");
  ASSERT_TRUE(page);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(page->toChar(b).unicode(), b);
}

TEST(TextCodePage, UndefinedBytesGetDistinctPrivateUseCharacters) {
  // ASCII leaves the upper half undefined.
  const auto ascii = CodePage::named("ASCII");
  ASSERT_TRUE(ascii);
  // Comparing with b >= 0x80 checks both halves: ASCII bytes must not get private-use characters,
  // and the others must.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(isPrivateUse(ascii->toChar(b).unicode()), b >= 0x80) << b;
  expectLossless(*ascii);
  // The two UTF-8 bytes are one character, U+042F, so one "?" comes out.
  EXPECT_EQ(ascii->toBytes(QString::fromUtf8("\xD0\xAF")), "?");
}

// An undefined byte b gets U+F700 + b if that is free: 0x85 gets U+F785. Here the table itself
// uses U+F790 and U+F783, so the undefined bytes 0x90 and 0x83 must move to other private-use
// characters, and U+E000 is taken too. Byte 0x80 repeats "A": the lower byte 0x41 keeps the
// letter, and 0x80 gets a private-use character so that it still comes back as 0x80.
TEST(TextCodePage, OwnTableWithRepeatsAndPrivateUseClashes) {
  std::array<std::optional<char16_t>, 256> table;
  for (int b = 0; b < 128; ++b) table[b] = static_cast<char16_t>(b);
  table[0x80] = u'A';    // repeats byte 0x41
  table[0x81] = 0xF790;  // the character byte 0x90 would get
  table[0x82] = 0xF783;  // the character byte 0x83 would get
  table[0x84] = 0xE000;  // the first private-use character
  // 0x83, 0x85..0xFF undefined
  const auto page = CodePage::fromTable("test", table);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->name(), "test");
  EXPECT_EQ(page->toByte(QChar(u'A')), 0x41);
  EXPECT_TRUE(isPrivateUse(page->toChar(0x80).unicode()));
  EXPECT_EQ(page->toChar(0x81).unicode(), 0xF790);
  EXPECT_EQ(page->toChar(0x82).unicode(), 0xF783);
  EXPECT_EQ(page->toChar(0x84).unicode(), 0xE000);
  EXPECT_EQ(page->toChar(0x85).unicode(), 0xF785);
  EXPECT_NE(page->toChar(0x90).unicode(), 0xF790);
  EXPECT_NE(page->toChar(0x83).unicode(), 0xF783);
  EXPECT_TRUE(isPrivateUse(page->toChar(0x90).unicode()));
  EXPECT_TRUE(isPrivateUse(page->toChar(0x83).unicode()));
  expectLossless(*page);
}

// toBytes needs a byte for "?" to write in place of missing characters, so a table without one is
// refused. The first table runs from U+0400 to U+04FF and has none; changing the single entry 0x3F
// makes it usable.
TEST(TextCodePage, OwnTableNeedsAQuestionMark) {
  std::array<std::optional<char16_t>, 256> table;
  for (int b = 0; b < 256; ++b) table[b] = static_cast<char16_t>(0x0400 + b);
  EXPECT_FALSE(CodePage::fromTable("no question mark", table));
  table[0x3F] = u'?';
  EXPECT_TRUE(CodePage::fromTable("question mark", table));
}

// Besides unknown names, these are sets in which a character can take several bytes, and names
// with an iconv suffix. //TRANSLIT and //IGNORE change how iconv treats characters it cannot
// convert, so they are not accepted even after a good name.
TEST(TextCodePage, UnknownAndMultiByteSetsRejected) {
  for (const std::string name : {"",
                                 "NO-SUCH-SET",
                                 "CP99999",
                                 "UTF-8",
                                 "UTF8",
                                 "SHIFT_JIS",
                                 "CP932",
                                 "GB18030",
                                 "GBK",
                                 "EUC-JP",
                                 "EUC-KR",
                                 "BIG5",
                                 "UTF-16",
                                 "UTF-16LE",
                                 "UCS-2",
                                 "UTF-32",
                                 "UTF-7",
                                 "ISO-2022-JP",
                                 "IBM930",
                                 "TSCII",
                                 "CP1251//TRANSLIT",
                                 "CP1251//IGNORE",
                                 "//"}) {
    EXPECT_FALSE(CodePage::named(name)) << name;
  }
  // The 11 bytes are CP1251, a zero byte and "junk". If the name were cut at the zero it would
  // pass as CP1251.
  EXPECT_FALSE(CodePage::named(std::string_view("CP1251\0junk", 11)));
}

// An empty value is treated like an unset variable and is no mistake, so nothing may be written to
// `warnings`.
TEST(TextCodePageFromEnvironment, UnsetOrEmptyIs1251Silently) {
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("PORTTOOL_CODEPAGE", value);
    std::ostringstream warnings;
    const CodePage page = CodePage::fromEnvironment(warnings);
    EXPECT_EQ(page.name(), "CP1251");
    EXPECT_EQ(page.toChar(0xC0).unicode(), 0x0410);
    EXPECT_EQ(warnings.str(), "");
  }
}

// Byte 0xE1 is U+0410 in KOI8-R but U+0431 in 1251, so the check shows that the table changed and
// not just the name.
TEST(TextCodePageFromEnvironment, NamedSetIsUsed) {
  ScopedEnv env("PORTTOOL_CODEPAGE", "KOI8-R");
  std::ostringstream warnings;
  const CodePage page = CodePage::fromEnvironment(warnings);
  EXPECT_EQ(page.name(), "KOI8-R");
  EXPECT_EQ(page.toChar(0xE1).unicode(), 0x0410);
  EXPECT_EQ(warnings.str(), "");
}

// A bad setting does not stop the program: the page is a working 1251, and the warning has to name
// both the variable and the value.
TEST(TextCodePageFromEnvironment, UnusableNameKeeps1251WithOneWarningLine) {
  for (const char* value : {"UTF-8", "NO-SUCH-SET", "SHIFT_JIS"}) {
    ScopedEnv env("PORTTOOL_CODEPAGE", value);
    std::ostringstream warnings;
    const CodePage page = CodePage::fromEnvironment(warnings);
    EXPECT_EQ(page.name(), "CP1251") << value;
    EXPECT_EQ(page.toChar(0xFF).unicode(), 0x044F) << value;
    const std::string text = warnings.str();
    EXPECT_NE(text.find(value), std::string::npos) << text;
    EXPECT_NE(text.find("PORTTOOL_CODEPAGE"), std::string::npos) << text;
    // Stops here on an empty text, since back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The first line break is also the last character, so there is exactly one line.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  }
}

}  // namespace
}  // namespace porttool
