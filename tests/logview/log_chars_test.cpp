// The log's characters: what each received byte shows as.
#include "logview/log_chars.h"

#include "text/code_page.h"
#include "text/line_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace porttool::logview {
namespace {

// Built on the first call and then shared, so the tests read one and the same table.
const LogChars& chars1251() {
  static const LogChars chars = logCharsFor(CodePage());
  return chars;
}

TEST(LogChars, ControlBytesArePicturesOthersTheCodePage) {
  const CodePage cp;
  const LogChars& chars = chars1251();
  // A control byte b shows as 0x2400 + b, so 0x0D gives 0x240D; 0x7F breaks that pattern and is
  // skipped in the second loop.
  for (int b = 0; b < 0x20; ++b) EXPECT_EQ(chars[b], 0x2400 + b) << b;
  EXPECT_EQ(chars[0x7F], 0x2421);
  for (int b = 0x20; b < 256; ++b) {
    if (b == 0x7F) continue;
    EXPECT_EQ(chars[b], cp.toChar(static_cast<std::uint8_t>(b)).unicode()) << b;
  }
  // The loop only compares the table with the code page's own answer; these literals would catch
  // both being wrong together.
  EXPECT_EQ(chars[0xFF], u'я');
  EXPECT_EQ(chars['A'], u'A');
}

TEST(LogChars, ControlPictureByteIsTheInverse) {
  for (int b = 0; b < 256; ++b) {
    const char16_t c = chars1251()[b];
    EXPECT_EQ(byteOfControlPicture(c),
              b < 0x20 || b == 0x7F ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(b))
                                    : std::nullopt)
        << b;
  }
  EXPECT_EQ(byteOfControlPicture(0x2420), std::nullopt);  // the blank's picture is never used
  EXPECT_EQ(byteOfControlPicture(0x2422), std::nullopt);
}

TEST(LogChars, EveryCharacterIsDistinct) {
  // The set drops duplicates, so 256 entries mean no two bytes look alike.
  std::set<char16_t> seen(chars1251().begin(), chars1251().end());
  EXPECT_EQ(seen.size(), 256u);
}

}  // namespace
}  // namespace porttool::logview
