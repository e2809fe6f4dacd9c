// What the code pages of Windows give.
#include "code_page_test_util.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace porttool {
namespace {

// A bare number is accepted as a name too, and name() gives back the spelling that was asked for,
// not a normalised one.
TEST(TextCodePageWindows, NamedCp1251IsTheBuiltInTableWithWindowsOwnCharacterForItsHole) {
  const CodePage builtIn;
  for (const char* name : {"CP1251", "WINDOWS-1251", "cp1251", "1251"}) {
    const auto page = CodePage::named(name);
    ASSERT_TRUE(page) << name;
    EXPECT_EQ(page->name(), name);
    for (int b = 0; b < 256; ++b) {
      // The two tables differ at this byte: the built-in one has a private-use character there.
      if (b == 0x98) continue;
      EXPECT_EQ(page->toChar(b), builtIn.toChar(b)) << name << " byte " << b;
    }
    // Windows gives the byte it leaves undefined the C1 control of the same number, and writes
    // that back as the byte.
    EXPECT_EQ(page->toChar(0x98).unicode(), 0x0098) << name;
    expectLossless(*page);
  }
}

// Each row lists names of one code page with a byte that helps to tell it from its neighbours.
// 0xAD is U+0491 in KOI8-U but a box-drawing character in KOI8-R, and 0xA4 is the euro sign in
// ISO-8859-15 but U+00A4 in ISO-8859-1.
TEST(TextCodePageWindows, OneCodePageUnderEveryUsualName) {
  const struct {
    std::vector<std::string> names;
    std::uint8_t byte;
    char16_t c;
  } cases[] = {
      {{"1252", "CP1252", "cp1252", "WINDOWS-1252", "Windows-1252"}, 0x80, 0x20AC},
      {{"866", "CP866", "IBM866"}, 0x80, 0x0410},
      {{"KOI8-R", "koi8-r", "20866", "CP20866"}, 0xE1, 0x0410},
      {{"KOI8-U", "21866"}, 0xAD, 0x0491},
      {{"ISO-8859-1", "iso8859-1", "ISO_8859-1", "LATIN1", "28591"}, 0xE9, 0x00E9},
      {{"ISO-8859-5", "28595"}, 0xB0, 0x0410},
      {{"ISO-8859-15", "28605"}, 0xA4, 0x20AC},
      {{"ASCII", "US-ASCII", "20127"}, 0x41, u'A'},
      {{"MAC-CYRILLIC", "MACCYRILLIC", "10007"}, 0x80, 0x0410},
      {{"IBM037", "CP037", "37"}, 0xC1, u'A'},
  };
  for (const auto& c : cases) {
    for (const std::string& name : c.names) {
      const auto page = CodePage::named(name);
      ASSERT_TRUE(page) << name;
      EXPECT_EQ(page->toChar(c.byte).unicode(), c.c) << name;
      EXPECT_EQ(page->toByte(QChar(c.c)), c.byte) << name;
      expectLossless(*page);
    }
  }
}

// Windows maps these bytes to the control characters of the same number, 0x81 to U+0081, so they
// count as defined and get no private-use character.
TEST(TextCodePageWindows, TheHolesOf1252AreKeptAsWindowsHasThem) {
  const auto cp1252 = CodePage::named("CP1252");
  ASSERT_TRUE(cp1252);
  for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    EXPECT_EQ(cp1252->toChar(b).unicode(), b) << b;
    EXPECT_EQ(cp1252->toByte(QChar(b)), b) << b;
  }
}

// Numbers such as 0, 1, 2 and 3 mean whatever page the system or thread has set, so the same name
// could give different tables. 65001 and 65000 are UTF-8 and UTF-7, 1200 and 1201 are UTF-16, and
// pages like 932 use two bytes for many characters. The rest tests how strictly names are read:
// signs, spaces and missing digits are refused, and so is 0x4E3, although it equals 1251.
TEST(TextCodePageWindows, PagesOfTheSystemOrThreadAndOthersThatAreNoSetRejected) {
  for (const std::string name : {"0",
                                 "CP0",
                                 "1",
                                 "CP2",
                                 "3",
                                 "CP42",
                                 "CP65001",
                                 "CP65000",
                                 "CP1200",
                                 "CP1201",
                                 "CP932",
                                 "CP936",
                                 "CP949",
                                 "CP950",
                                 "CP54936",
                                 "CP50220",
                                 "ISO-8859-10",
                                 "ISO-8859-0",
                                 "ISO-8859-",
                                 "CP",
                                 "WINDOWS-",
                                 "CP123456",
                                 "CP-1252",
                                 "CP 1252",
                                 " 1252",
                                 "1252 ",
                                 "+1252",
                                 "0x4E3",
                                 "CP1251//TRANSLIT"}) {
    EXPECT_FALSE(CodePage::named(name)) << name;
  }
}

// 65001 is refused as a page, so fromEnvironment falls back to 1251, and on this system its
// warning has to mention Windows.
TEST(TextCodePageWindows, TheWarningNamesWindows) {
  ScopedEnv env("PORTTOOL_CODEPAGE", "CP65001");
  std::ostringstream warnings;
  const CodePage page = CodePage::fromEnvironment(warnings);
  EXPECT_EQ(page.name(), "CP1251");
  EXPECT_NE(warnings.str().find("Windows"), std::string::npos) << warnings.str();
}

}  // namespace
}  // namespace porttool
