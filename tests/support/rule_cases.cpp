/*
 * Builds the data for tests of the log's line rule, and states that rule independently on plain
 * text. The item builders turn bytes into log items, and the case table joins them with the text
 * before and the exact text expected after. The step-by-step append and the tail measurement read
 * a text alike: a final CR LF is set aside first, and the last line is what follows the last break
 * still left. The functions share no changing state; the table is built once and then only read.
 */
#include "support/rule_cases.h"

namespace porttool::testing {

std::vector<log::LogItem> hexItems(std::string_view bytes) {
  std::vector<log::LogItem> items;
  // Where char is signed, a byte such as 0xFF is held as -1; the cast brings it back to 255.
  for (char c : bytes) items.push_back({static_cast<std::uint8_t>(c), true});
  return items;
}

std::vector<log::LogItem> charItems(std::string_view bytes) {
  std::vector<log::LogItem> items;
  for (char c : bytes) items.push_back({static_cast<std::uint8_t>(c), false});
  return items;
}

// Takes numbers, so a zero or high byte needs no string escape; only the low eight bits of each
// are kept.
std::vector<log::LogItem> hexItems(std::initializer_list<int> bytes) {
  std::vector<log::LogItem> items;
  for (int b : bytes) items.push_back({static_cast<std::uint8_t>(b), true});
  return items;
}

// The left side is taken by value, so a chain of + keeps extending one temporary, in reading
// order.
std::vector<log::LogItem> operator+(std::vector<log::LogItem> a,
                                    const std::vector<log::LogItem>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void appendByTheSteps(std::string& text, log::LogItem item) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  if (item.hex) {
    s += digits[item.byte >> 4];
    s += digits[item.byte & 15];
  } else {
    s += static_cast<char>(item.byte);
  }
  // The comma counts towards the line: a HEX item takes three characters and a character item two,
  // so 20 or 30 of them make 60.
  s += ',';
  // An empty text gets no break, and no later step adds a final one, so a cleared log stays
  // without it.
  if (text.empty()) {
    text = s;
    return;
  }
  // With the final break off, "abc\r\n" has "abc" as its last line and is extended, while
  // "abc\r\n\r\n" has an empty last line that takes the item.
  const bool endsWithBreak = text.ends_with("\r\n");
  const std::string body = endsWithBreak ? text.substr(0, text.size() - 2) : text;
  const std::size_t lastBreak = body.rfind("\r\n");
  // The 2 is the break itself: "x\r\nab" has size 5 and its break at 1, which leaves 2.
  const std::size_t lastLine =
      lastBreak == std::string::npos ? body.size() : body.size() - lastBreak - 2;
  // The length is tested before the item goes in, so a line of 59 can grow to 62 and only the next
  // item starts a new one. A text that ended with a break still does afterwards, in either branch.
  if (lastLine >= 60)
    text += endsWithBreak ? s + "\r\n" : "\r\n" + s;
  else if (endsWithBreak)
    text.insert(text.size() - 2, s);
  else
    text += s;
}

log::LogTail tailOfText(std::string_view text) {
  log::LogTail tail;
  // An empty text has no lines at all, unlike a single break, which counts as one empty line
  // below.
  if (text.empty()) return tail;
  tail.endsWithBreak = text.ends_with("\r\n");
  const std::string_view body = tail.endsWithBreak ? text.substr(0, text.size() - 2) : text;
  int breaks = 0;
  // Stepping by 2 passes the pair just found, so none is counted twice.
  for (std::size_t i = 0; (i = body.find("\r\n", i)) != std::string_view::npos; i += 2) ++breaks;
  // For "abc\r\n\r\n" the body keeps one break, giving two lines, the last of length 0.
  tail.lines = breaks + 1;
  const std::size_t lastBreak = body.rfind("\r\n");
  tail.lastLength = static_cast<int>(
      lastBreak == std::string_view::npos ? body.size() : body.size() - lastBreak - 2);
  return tail;
}

std::string repeat(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// Built on the first call, so it can be used during static initialisation in any order; the
// reference stays valid afterwards.
const std::vector<RuleCase>& ruleCases() {
  static const std::vector<RuleCase> cases = [] {
    // Twenty HEX items, bytes 0x00 to 0x13: a full line of 60 characters.
    std::string twenty;
    std::string firstTwenty;
    // The first byte is zero, so firstTwenty must travel with its length; read as a C string it
    // would be empty.
    for (int b = 0; b < 20; ++b) {
      firstTwenty += static_cast<char>(b);
      static const char digits[] = "0123456789ABCDEF";
      twenty += digits[b >> 4];
      twenty += digits[b & 15];
      twenty += ',';
    }
    const std::string line59 = repeat("x", 59);
    const std::string line60 = repeat("7", 60);

    // Each row is name, text before, items, text after. In MixedNineteenHexThenChar, 19 HEX items
    // make 57, "b," 59 and "43," 62, so "d," starts a new line.
    return std::vector<RuleCase>{
        // From the start-up text, a single line break.
        {"StartupNothing", "\r\n", {}, "\r\n"},
        {"StartupOneItem", "\r\n", hexItems({0x41}), "41,\r\n"},
        {"StartupTwoItems", "\r\n", hexItems({0x41, 0x0D}), "41,0D,\r\n"},
        {"StartupTwentyItems", "\r\n", hexItems(firstTwenty), twenty + "\r\n"},
        {"StartupTwentyOneItems", "\r\n", hexItems(firstTwenty) + hexItems({0x30}),
         twenty + "\r\n30,\r\n"},
        {"StartupFortyOneItems", "\r\n", hexItems(firstTwenty + firstTwenty) + hexItems({0x30}),
         twenty + "\r\n" + twenty + "\r\n30,\r\n"},
        // After a clear: no lines at all, and no final break ever after.
        {"ClearedOneItem", "", hexItems({0x41}), "41,"},
        {"ClearedTwentyOneItems", "", hexItems(firstTwenty) + hexItems({0x30}), twenty + "\r\n30,"},
        {"ClearedCharItem", "", charItems("a"), "a,"},
        // The operator's typed lines.
        {"TypedNoEnter", "abc", hexItems({0x41}), "abc41,"},
        {"TypedEnter", "abc\r\n", hexItems({0x41}), "abc41,\r\n"},
        {"TypedTwoEnters", "abc\r\n\r\n", hexItems({0x41}), "abc\r\n41,\r\n"},
        {"TypedSixtyDigits", repeat("5", 60), hexItems({0x41}), repeat("5", 60) + "\r\n41,"},
        {"TypedLineBelowLongOne", "x\r\n" + line60, hexItems({0x41}), "x\r\n" + line60 + "\r\n41,"},
        {"TypedLongLineAboveShortOne", line60 + "\r\nab", hexItems({0x41}), line60 + "\r\nab41,"},
        // The threshold: 60 or more ends the line, 59 or fewer is extended.
        {"Length59Extended", line59, hexItems({0x41}), line59 + "41,"},
        {"Length59HexMakes62", line59, hexItems({0x41, 0x42}), line59 + "41,\r\n42,"},
        {"Length59CharMakes61", line59, charItems("ab"), line59 + "a,\r\nb,"},
        {"Length60NotExtended", line60, charItems("a"), line60 + "\r\na,"},
        {"Length60BeforeBreak", line60 + "\r\n", hexItems({0x41}), line60 + "\r\n41,\r\n"},
        {"Length58CharMakes60", repeat("x", 58), charItems("ab"), repeat("x", 58) + "a,\r\nb,"},
        {"Length62NotExtended", repeat("x", 62), hexItems({0x41}), repeat("x", 62) + "\r\n41,"},
        // Thirty character items fill a line.
        {"ThirtyCharItems", "\r\n", charItems(repeat("a", 30) + "b"),
         repeat("a,", 30) + "\r\nb,\r\n"},
        // Both kinds on one line.
        {"MixedNineteenHexThenChar", "",
         hexItems(repeat("A", 19)) + charItems("b") + hexItems({0x43}) + charItems("d"),
         repeat("41,", 19) + "b,43," + "\r\nd,"},
        {"MixedTwentyNineCharsThenHex", "\r\n",
         charItems(repeat("z", 29)) + hexItems({0xAB}) + charItems("y"),
         repeat("z,", 29) + "AB,\r\ny,\r\n"},
        // Byte values and control bytes.
        {"HexDigitsUpperCase", "", hexItems({0x00, 0x0A, 0xAB, 0xFF}), "00,0A,AB,FF,"},
        {"ReceivedCrIsOneCharacter", "", charItems("\r"), "\r,"},
        {"ReceivedCrLfIsNoBreak", "\r\n", charItems("\r\n"), "\r,\n,\r\n"},
        {"ReceivedZeroShownWithComma", "", charItems(std::string_view("\0", 1)),
         std::string("\0,", 2)},
        {"ControlBytesCountOneEach", "", charItems(repeat("\t", 30) + "\x7F"),
         repeat("\t,", 30) + "\r\n\x7F,"},
        {"CodePageLetter", "", charItems("\xFF"), "\xFF,"},
        {"LoneCrTypedBefore", "ab\r", hexItems({0x41}), "ab\r41,"},
    };
  }();
  return cases;
}

}  // namespace porttool::testing
