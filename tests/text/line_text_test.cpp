/*
 * Checks the conversion between a line's bytes and the text that shows them, in both directions.
 * Control bytes appear as Unicode control pictures and the rest goes through a code page; on the
 * way back, pictures and raw controls both give the control byte, and characters the page lacks
 * give a question mark. Bytes are compared as hex, which keeps failures readable.
 */
#include "text/line_text.h"

#include "support/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace porttool {
namespace {

using testing::hexBytes;

std::string allBytes() {
  std::string bytes(256, '\0');
  for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
  return bytes;
}

TEST(LineText, EveryByteComesBackFromTheTextThatShowsIt) {
  // Some of these pages leave bytes unassigned, such as 0x98 in CP1251 and 0x81 in CP1252; those
  // must survive the round trip too.
  for (const char* name : {"CP1251", "KOI8-R", "CP1252", "ISO-8859-1"}) {
    SCOPED_TRACE(name);
    const auto page = CodePage::named(name);
    ASSERT_TRUE(page);
    const std::string bytes = allBytes();
    const QString text = lineText(*page, bytes);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(hexBytes(lineBytes(*page, text)), hexBytes(bytes));
  }
}

TEST(LineText, ControlBytesShowAsTheirPictures) {
  const CodePage page;
  // The length of 8 keeps the NUL in the string, and the literal is split because B is a hex digit
  // and would join the \x7F escape.
  EXPECT_EQ(lineText(page, std::string("A\0\r\n\x1A\x1F\x7F"
                                       "B",
                                       8)),
            QString::fromUtf8("A\u2400\u240D\u240A\u241A\u241F\u2421B"));
  // The rest is the code page's: under 1251, C0 is the Cyrillic capital A.
  EXPECT_EQ(lineText(page, "\xC0 ~"), QString::fromUtf8("\u0410 ~"));
}

struct BytesCase {
  const char* name;
  // Read up to its terminating zero, so a case can show NUL only as its picture U+2400.
  const char16_t* text;
  std::string bytes;
};

class LineBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(LineBytes, AreWhatTheLineSends) {
  const CodePage page;
  EXPECT_EQ(hexBytes(lineBytes(page, QStringView(GetParam().text))), hexBytes(GetParam().bytes));
}

// The case names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineBytes,
    ::testing::Values(
        BytesCase{"Plain", u"ATZ", "ATZ"},
        BytesCase{"PicturesAreTheirBytes", u"ATZ\u240D\u240AATI", "ATZ\r\nATI"},
        BytesCase{"RawControlsAreTheirBytes", u"ATZ\r\nATI", "ATZ\r\nATI"},
        BytesCase{"NulDeleteAndEndOfText", u"\u2400\u2421\u241A", std::string("\0\x7F\x1A", 3)},
        BytesCase{"LackedCharacterIsQuestionMark", u"\u00FC\u00F6?", "???"},
        // A character beyond 16 bits is one "?", and the picture behind it still its byte.
        BytesCase{"PictureBehindASurrogatePair", u"\U0001F600\u240D!", "?\r!"},
        BytesCase{"LoneSurrogateThenPicture", u"\xD800\u240D", "?\r"},
        // U+2422 and U+2423 are pictures of no byte of ours: the page lacks them.
        BytesCase{"NeighboursOfThePicturesAreNone", u"\u2422\u2423\u23FF", "???"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineText, PicturesAndBytesMatchOneForOne) {
  for (int b = 0; b < 256; ++b) {
    const auto picture = controlPictureOf(static_cast<std::uint8_t>(b));
    // The bytes 0x00 to 0x1F and 0x7F have a picture. Reading each back to its own byte also
    // proves that no two share one.
    EXPECT_EQ(picture.has_value(), b < 0x20 || b == 0x7F) << b;
    if (picture) {
      EXPECT_EQ(byteOfControlPicture(*picture), std::optional<std::uint8_t>(b)) << b;
    }
  }
  EXPECT_EQ(byteOfControlPicture(u'A'), std::nullopt);
  EXPECT_EQ(byteOfControlPicture(0x2420), std::nullopt);  // the picture of the space: no control
}

TEST(LineText, RawControlCharactersBecomeTheirPicturesInPlace) {
  EXPECT_EQ(withControlPictures(QString::fromUtf16(u"1\r\n2\t\x7F")),
            QString::fromUtf8("1\u240D\u240A2\u2409\u2421"));
  EXPECT_EQ(withControlPictures(QString::fromUtf16(u"\u0410bc")), QString::fromUtf8("\u0410bc"));
}

}  // namespace
}  // namespace porttool
