/*
 * Checks applyLineRule(), which turns a batch of items and the tail of a text into one insertion:
 * the text to add, its place and the new tail. The tests measure a tail with tailOfText(), apply
 * the insertion with insert() and compare the result with fixed cases or with
 * appendOneByTheSteps(), which works on the whole text, one item at a time. The tail must be
 * measured before the text changes, or taken from the insertion before it.
 */
#include "receive/log_rule.h"

#include "rule_cases.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <random>
#include <set>

namespace porttool::receive {
namespace {

using testing::charItems;
using testing::hexItems;
using testing::logItemText;
using testing::repeat;
using testing::RuleCase;
using testing::tailOfText;

// Built on the first call and shared by reference afterwards, so all tests index the same table by
// byte value.
const LogChars& chars1251() {
  static const LogChars chars = logCharsFor(CodePage());
  return chars;
}

// The log's text for saved bytes: CR LF pairs stay line breaks, every other byte its character.
QString logText(std::string_view bytes) {
  QString text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A CR without an LF right behind it becomes a picture character: "\r\r\n" gives one picture
    // and then a break. The bounds check comes first so that a CR at the very end does not look
    // past the text.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      text += u"\r\n";
      ++i;
    } else {
      // The cast matters where char is signed: byte 0xFF would otherwise index the table at -1.
      text += QChar(chars1251()[static_cast<std::uint8_t>(bytes[i])]);
    }
  }
  return text;
}

// A failed ASSERT leaves only this helper, with the text unchanged; the calling test goes on to
// its own comparison.
void insert(QString& text, const LogInsertion& insertion) {
  if (insertion.place == LogPlace::BeforeFinalBreak) {
    ASSERT_TRUE(text.endsWith(u"\r\n"));
    text.insert(text.size() - 2, insertion.text);
  } else {
    text += insertion.text;
  }
}

// The append of one item done the plain way, straight from the rule's steps on the whole text,
// to check the batch against.
void appendOneByTheSteps(QString& text, LogItem item) {
  // The comma belongs to the item, so a hex item adds 3 characters and a character item 2.
  const QString s = logItemText(item, chars1251()) + u',';
  if (text.isEmpty()) {
    text = s;
    return;
  }
  const bool endsWithBreak = text.endsWith(u"\r\n");
  // The final break is cut off first, so "abc\r\n" has the last line "abc" of length 3 and not an
  // empty one. "abc\r\n\r\n" keeps one break and its last line is empty.
  const QString body = endsWithBreak ? text.chopped(2) : text;
  const qsizetype lastBreak = body.lastIndexOf(u"\r\n");
  const QString lastLine = lastBreak < 0 ? body : body.mid(lastBreak + 2);
  // The length is tested before the item is added, so a line may pass 60: at 59 a hex item still
  // fits and makes it 62, and the next item starts a new line. A text that ended with a break ends
  // with one afterwards as well.
  if (lastLine.size() >= 60) {
    text += endsWithBreak ? s + QStringLiteral("\r\n") : QStringLiteral("\r\n") + s;
  } else if (endsWithBreak) {
    text.insert(text.size() - 2, s);
  } else {
    text += s;
  }
}

// --- Item texts and characters ---------------------------------------------------------------

TEST(ReceiveLineRuleItems, HexIsTwoUpperCaseDigits) {
  // 15 and 16 are the two sides of the leading zero.
  const struct {
    int byte;
    const char16_t* text;
  } cases[] = {{0, u"00"}, {10, u"0A"}, {15, u"0F"}, {16, u"10"}, {171, u"AB"}, {255, u"FF"}};
  for (const auto& c : cases)
    EXPECT_EQ(logItemText({static_cast<std::uint8_t>(c.byte), true}, chars1251()),
              QString::fromUtf16(c.text))
        << c.byte;
}

// The pictures follow the byte values, so CR (0x0D) shows as 0x240D. 0x7F lies outside that run
// and is checked by itself.
TEST(ReceiveLineRuleItems, ControlBytesShowAsPicturesOthersAsCodePage) {
  const CodePage cp;
  const LogChars& chars = chars1251();
  for (int b = 0; b < 0x20; ++b) EXPECT_EQ(chars[b], 0x2400 + b) << b;
  EXPECT_EQ(chars[0x7F], 0x2421);
  for (int b = 0x20; b < 256; ++b) {
    if (b == 0x7F) continue;
    EXPECT_EQ(chars[b], cp.toChar(static_cast<std::uint8_t>(b)).unicode()) << b;
  }
  // Fixed characters, so that the test does not rest on the code page's own answer alone.
  EXPECT_EQ(chars[0xFF], u'я');
  EXPECT_EQ(chars['A'], u'A');
  EXPECT_EQ(logItemText({0, false}, chars), QString(QChar(0x2400)));
}

TEST(ReceiveLineRuleItems, ControlPictureByteIsTheInverse) {
  // Only 33 of the 256 bytes have a picture; the characters of the others must give -1, or plain
  // text would be taken for control bytes.
  for (int b = 0; b < 256; ++b) {
    const char16_t c = chars1251()[b];
    EXPECT_EQ(controlPictureByte(c), b < 0x20 || b == 0x7F ? b : -1) << b;
  }
  EXPECT_EQ(controlPictureByte(0x2420), -1);  // the blank's picture is never used
  EXPECT_EQ(controlPictureByte(0x2422), -1);
}

TEST(ReceiveLineRuleItems, EveryCharacterIsDistinct) {
  // A set drops duplicates, so 256 entries mean that no two bytes look the same in the log.
  std::set<char16_t> seen(chars1251().begin(), chars1251().end());
  EXPECT_EQ(seen.size(), 256u);
}

// --- The tail of a plain text ----------------------------------------------------------------

TEST(ReceiveLineRuleTail, OfPlainTexts) {
  // A tail holds the number of lines, the length of the last one and whether a break ends the
  // text. A final break closes its line without opening another: "abc\r\n" is one line of 3, and
  // only a second break adds an empty line. A lone CR counts as a character.
  const struct {
    const char16_t* text;
    LogTail tail;
  } cases[] = {
      {u"", {0, 0, false}},       {u"\r\n", {1, 0, true}},        {u"abc", {1, 3, false}},
      {u"abc\r\n", {1, 3, true}}, {u"abc\r\n\r\n", {2, 0, true}}, {u"abc\r\nde", {2, 2, false}},
      {u"ab\r", {1, 3, false}},   {u"ab\r\r\n", {1, 3, true}},    {u"\r\n\r\n\r\n", {3, 0, true}},
      {u"a\nb", {1, 3, false}},  // only CR LF ends a line
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(tailOfText(text), c.tail) << text.toStdString();
  }
}

// --- The worked examples and boundaries --------------------------------------------------------

class ReceiveLineRuleCases : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ReceiveLineRuleCases, BatchGivesTheText) {
  const RuleCase& c = GetParam();
  QString text = logText(c.before);
  const LogInsertion insertion = applyLineRule(tailOfText(text), c.items, chars1251());
  insert(text, insertion);
  EXPECT_EQ(text, logText(c.after));
  // The reported tail has to match a fresh measurement, because a later batch may start from it
  // without looking at the text.
  EXPECT_EQ(insertion.tail, tailOfText(text));
}

TEST_P(ReceiveLineRuleCases, ItemByItemGivesTheText) {
  const RuleCase& c = GetParam();
  QString text = logText(c.before);
  // The tail is measured anew for each item here, so this checks the text of single-item batches
  // and not the tails they report.
  for (const LogItem& item : c.items) {
    const LogInsertion insertion =
        applyLineRule(tailOfText(text), std::span(&item, 1), chars1251());
    insert(text, insertion);
  }
  EXPECT_EQ(text, logText(c.after));
}

TEST_P(ReceiveLineRuleCases, TheStepsGiveTheText) {
  // The cases themselves, against the rule written out plainly.
  const RuleCase& c = GetParam();
  QString text = logText(c.before);
  for (const LogItem& item : c.items) appendOneByTheSteps(text, item);
  EXPECT_EQ(text, logText(c.after));
}

// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReceiveLineRuleCases, ::testing::ValuesIn(testing::ruleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiveLineRule, FullLinesHoldTwentyHexOrThirtyCharItems) {
  const struct {
    std::vector<LogItem> item;
    int perLine;
  } kinds[] = {{hexItems({0x5A}), 20}, {charItems("Z"), 30}};
  for (const auto& kind : kinds) {
    QString text;
    std::vector<LogItem> items;
    // Twenty hex items of 3 characters or thirty character items of 2 make exactly 60. Five full
    // lines take 100 or 150 items, and the one extra item must open the sixth line.
    for (int i = 0; i < kind.perLine * 5 + 1; ++i) items.push_back(kind.item.front());
    insert(text, applyLineRule(tailOfText(text), items, chars1251()));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 6);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(lines[i].size(), 60) << i;
    EXPECT_EQ(lines[5].size(), kind.item.front().hex ? 3 : 2);
  }
}

TEST(ReceiveLineRule, EmptyBatchChangesNothing) {
  const LogTail tail{3, 42, true};
  const LogInsertion insertion = applyLineRule(tail, {}, chars1251());
  EXPECT_TRUE(insertion.text.isEmpty());
  EXPECT_EQ(insertion.tail, tail);
}

TEST(ReceiveLineRule, PlaceFollowsTheFinalBreak) {
  const auto items = hexItems({1, 2, 3});
  EXPECT_EQ(applyLineRule({0, 0, false}, items, chars1251()).place, LogPlace::AtEnd);
  EXPECT_EQ(applyLineRule({1, 70, false}, items, chars1251()).place, LogPlace::AtEnd);
  EXPECT_EQ(applyLineRule({1, 0, true}, items, chars1251()).place, LogPlace::BeforeFinalBreak);
  // A full line does not change the place: "\r\n01," put before the final break gives the same
  // text as "01,\r\n" put behind it.
  EXPECT_EQ(applyLineRule({2, 60, true}, items, chars1251()).place, LogPlace::BeforeFinalBreak);
}

TEST(ReceiveLineRule, StartsFromAShownRowLength) {
  // A wrapped line is measured by its last shown row, whatever the text's line holds.
  const auto items = hexItems({0x41});
  EXPECT_EQ(applyLineRule({1, 12, false}, items, chars1251()).text, u"41,");
  EXPECT_EQ(applyLineRule({1, 60, false}, items, chars1251()).text, u"\r\n41,");
}

// --- Batches equal single appends, for any items and any starting text -------------------------

QString randomText(std::mt19937& rng) {
  // The last piece is the picture of CR, which must count as a character and not as a break. The
  // range of `piece` below has to match the number of entries.
  static const char16_t pieces[][4] = {u"a", u"Z", u"7", u" ", u",", u"\r\n", u"я", u"\u240D"};
  std::uniform_int_distribution<int> shape(0, 7);
  QString text;
  switch (shape(rng)) {
    case 0:
      return text;  // empty, as after a clear
    case 1:
      return QStringLiteral("\r\n");  // start-up
    case 2:
      return QStringLiteral("\r\n\r\n");
    default:
      break;
  }
  std::uniform_int_distribution<int> length(0, 200);
  std::uniform_int_distribution<int> piece(0, 7);
  // One piece in eight is a break, so the random pieces alone would hardly ever give a last line
  // of 60 characters.
  std::uniform_int_distribution<int> longRun(0, 3);
  const int n = length(rng);
  for (int i = 0; i < n; ++i) text += QString::fromUtf16(pieces[piece(rng)]);
  // Long last lines of every length around the threshold.
  if (longRun(rng) == 0) text += QString(std::uniform_int_distribution<int>(50, 130)(rng), u'x');
  std::uniform_int_distribution<int> ending(0, 3);
  switch (ending(rng)) {
    case 0:
      text += u"\r\n";
      break;
    case 1:
      text += u"\r\n\r\n";
      break;
    default:
      break;
  }
  return text;
}

std::vector<LogItem> randomItems(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(0, 400);
  std::uniform_int_distribution<int> byte(0, 255);
  // Long runs of one kind as well as frequent switches.
  std::uniform_int_distribution<int> switching(0, 2);
  const int mode = switching(rng);
  // The coin decides the hex flag: half of the items, about one in twenty, or all but one in
  // twenty. The mix matters because steps of 3 and 2 reach the limit differently, some landing on
  // 60 and some passing it.
  std::bernoulli_distribution coin(mode == 0 ? 0.5 : mode == 1 ? 0.05 : 0.95);
  std::vector<LogItem> items(static_cast<std::size_t>(count(rng)));
  for (LogItem& item : items) item = {static_cast<std::uint8_t>(byte(rng)), coin(rng)};
  return items;
}

TEST(ReceiveLineRuleProperty, BatchEqualsOneAppendPerItem) {
  // The fixed seed repeats the same rounds in each run, so the round number in a failure message
  // is enough to find the input again.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    const QString start = randomText(rng);
    const std::vector<LogItem> items = randomItems(rng);

    QString batched = start;
    const LogInsertion insertion = applyLineRule(tailOfText(batched), items, chars1251());
    insert(batched, insertion);

    QString single = start;
    for (const LogItem& item : items) appendOneByTheSteps(single, item);

    ASSERT_EQ(batched, single) << "round " << round;
    ASSERT_EQ(insertion.tail, tailOfText(batched)) << "round " << round;
  }
}

TEST(ReceiveLineRuleProperty, BatchesSplitAnywhereGiveTheSameText) {
  std::mt19937 rng(77);
  for (int round = 0; round < 2000; ++round) {
    const QString start = randomText(rng);
    const std::vector<LogItem> items = randomItems(rng);

    QString whole = start;
    insert(whole, applyLineRule(tailOfText(whole), items, chars1251()));

    // Each part starts from the tail the last part reported, as the log box would measure it.
    QString parts = start;
    // Measured once only; from here on a wrong reported tail would carry into the following parts
    // and show up in the text.
    LogTail tail = tailOfText(parts);
    std::span<const LogItem> rest(items);
    while (!rest.empty()) {
      // A part holds at least one item, so the loop ends, and at most what is left, so first(n)
      // stays in range.
      const std::size_t n = std::uniform_int_distribution<std::size_t>(
          1, std::min<std::size_t>(rest.size(), 50))(rng);
      const LogInsertion insertion = applyLineRule(tail, rest.first(n), chars1251());
      insert(parts, insertion);
      tail = insertion.tail;
      rest = rest.subspan(n);
    }
    // With no items the loop does not run, and this checks that the empty batch left `whole` as it
    // was.
    ASSERT_EQ(parts, whole) << "round " << round;
  }
}

}  // namespace
}  // namespace porttool::receive
