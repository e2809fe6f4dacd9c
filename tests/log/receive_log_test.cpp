// The log's line rule and text, without a window.
#include "log/receive_log.h"

#include "support/bytes.h"
#include "support/rule_cases.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace porttool::log {
namespace {

using porttool::testing::hexBytes;
using testing::appendByTheSteps;
using testing::charItems;
using testing::hexItems;
using testing::repeat;
using testing::RuleCase;
using testing::tailOfText;

// --- The tail -------------------------------------------------------------------------------

TEST(ReceiveLogTail, OfUnwrappedTexts) {
  const struct {
    const char* text;
    LogTail tail;
  } cases[] = {
      {"", {0, 0, false}},       {"\r\n", {1, 0, true}},        {"abc", {1, 3, false}},
      {"abc\r\n", {1, 3, true}}, {"abc\r\n\r\n", {2, 0, true}}, {"abc\r\nde", {2, 2, false}},
      {"ab\r", {1, 3, false}},   {"ab\r\r\n", {1, 3, true}},    {"\r\n\r\n\r\n", {3, 0, true}},
      {"a\nb", {1, 3, false}},  // only CR LF ends a line
  };
  for (const auto& c : cases) {
    ReceiveLog log;
    log.SetText(c.text);
    EXPECT_EQ(log.tail(), c.tail) << hexBytes(c.text);
    EXPECT_EQ(tailOfText(c.text), c.tail) << hexBytes(c.text);
  }
}

TEST(ReceiveLogTail, AWrappedLastLineIsMeasuredByItsLastShownRow) {
  // The box shows 150 characters in rows of 50: the last row holds 50, so the item joins it.
  ReceiveLog log;
  std::vector<std::int64_t> measured;
  log.setRowMeasure([&](std::int64_t line) {
    measured.push_back(line);
    const auto length = log.store().lineLength(line);
    return length % 50 == 0 && length > 0 ? 50 : length % 50;
  });
  log.SetText("x\r\n" + repeat("W", 150) + "\r\n");
  EXPECT_EQ(log.tail(), (LogTail{2, 50, true}));
  log.AppendToLog(hexItems({0x41}));
  EXPECT_EQ(log.bytes(), "x\r\n" + repeat("W", 150) + "41,\r\n");
  EXPECT_EQ(measured.back(), 1);
  // Its own appends go on from the tail they left, without measuring again.
  measured.clear();
  log.AppendToLog(hexItems(repeat("B", 5)));
  EXPECT_TRUE(measured.empty());
  EXPECT_EQ(log.bytes(), "x\r\n" + repeat("W", 150) + "41,42,42,42,\r\n42,42,\r\n");
}

// --- The worked examples and boundaries --------------------------------------------------------

class ReceiveLogRuleCases : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ReceiveLogRuleCases, AsOneBatch) {
  const RuleCase& c = GetParam();
  ReceiveLog log;
  log.SetText(c.before);
  ASSERT_EQ(hexBytes(log.bytes()), hexBytes(c.before));
  const ReceiveLog::Pos end = log.AppendToLog(c.items);
  EXPECT_EQ(hexBytes(log.bytes()), hexBytes(c.after));
  // The caret's place: behind the new text, in front of a final break.
  EXPECT_EQ(end, log.store().size() - (log.store().endsWithBreak() && !c.after.empty() ? 1 : 0));
}

TEST_P(ReceiveLogRuleCases, ItemByItem) {
  const RuleCase& c = GetParam();
  ReceiveLog log;
  log.SetText(c.before);
  for (const LogItem& item : c.items) log.AppendToLog(std::span(&item, 1));
  EXPECT_EQ(hexBytes(log.bytes()), hexBytes(c.after));
}

TEST_P(ReceiveLogRuleCases, TheStepsGiveTheText) {
  // The cases themselves, against the rule written out plainly.
  const RuleCase& c = GetParam();
  std::string text = c.before;
  for (const LogItem& item : c.items) appendByTheSteps(text, item);
  EXPECT_EQ(hexBytes(text), hexBytes(c.after));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveLogRuleCases, ::testing::ValuesIn(testing::ruleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiveLogRule, FullLinesHoldTwentyHexOrThirtyCharItems) {
  const struct {
    LogItem item;
    std::size_t perLine;
  } kinds[] = {{{0x5A, true}, 20}, {{'Z', false}, 30}};
  for (const auto& kind : kinds) {
    ReceiveLog log;
    log.AppendToLog(std::vector<LogItem>(kind.perLine * 5 + 1, kind.item));
    const LogStore& store = log.store();
    ASSERT_EQ(store.lineCount(), 6);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(store.lineLength(i), 60) << i;
    EXPECT_EQ(store.lineLength(5), kind.item.hex ? 3 : 2);
  }
}

TEST(ReceiveLogRule, AnEmptyBatchChangesNothing) {
  ReceiveLog log;
  log.SetText("abc\r\n");
  int changes = 0;
  log.setListener([&](const ReceiveLog::Change&) { ++changes; });
  log.AppendToLog({});
  EXPECT_EQ(log.bytes(), "abc\r\n");
  EXPECT_EQ(changes, 0);
}

TEST(ReceiveLogRule, ReceivedLineBreakBytesAreCharacters) {
  // CR and LF received as characters sit side by side once the comma between them is deleted:
  // they stay two characters of one line, and the saved file still holds them.
  ReceiveLog log;
  log.AppendToLog(charItems("\r\n"));
  log.remove(1, 2);
  EXPECT_EQ(log.store().lineCount(), 1);
  EXPECT_EQ(log.store().lineLength(0), 3);
  EXPECT_EQ(hexBytes(log.bytes()), "0D 0A 2C");
  log.AppendToLog(hexItems({0x41}));
  EXPECT_EQ(hexBytes(log.bytes()), "0D 0A 2C 34 31 2C");
}

TEST(ReceiveLogRule, ChangesTellWhatWasReplaced) {
  ReceiveLog log;
  std::vector<ReceiveLog::Change> changes;
  log.setListener([&](const ReceiveLog::Change& c) { changes.push_back(c); });
  log.SetText("\r\n");
  log.AppendToLog(hexItems({1, 2}));
  log.insert(0, u"ab");
  log.remove(1, 3);
  log.Clear();
  const std::vector<std::array<ReceiveLog::Pos, 3>> expected = {
      {0, 0, 1}, {0, 0, 6}, {0, 0, 2}, {1, 2, 0}, {0, 7, 0}};
  ASSERT_EQ(changes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(changes[i].at, expected[i][0]) << i;
    EXPECT_EQ(changes[i].removed, expected[i][1]) << i;
    EXPECT_EQ(changes[i].added, expected[i][2]) << i;
  }
}

// --- Batches equal single appends, for any items and any starting text -------------------------

std::string randomText(std::mt19937& rng) {
  static const char* pieces[] = {"a", "Z", "7", " ", ",", "\r\n", "\xFF", "\x0D"};
  std::uniform_int_distribution<int> shape(0, 7);
  std::string text;
  switch (shape(rng)) {
    case 0:
      return text;  // empty, as after a clear
    case 1:
      return "\r\n";  // start-up
    case 2:
      return "\r\n\r\n";
    default:
      break;
  }
  const int n = std::uniform_int_distribution<int>(0, 200)(rng);
  for (int i = 0; i < n; ++i) text += pieces[std::uniform_int_distribution<int>(0, 7)(rng)];
  // Long last lines of every length around the threshold.
  if (rng() % 4 == 0) text += std::string(std::uniform_int_distribution<int>(50, 130)(rng), 'x');
  switch (rng() % 4) {
    case 0:
      text += "\r\n";
      break;
    case 1:
      text += "\r\n\r\n";
      break;
    default:
      break;
  }
  return text;
}

std::vector<LogItem> randomItems(std::mt19937& rng) {
  // Long runs of one kind as well as frequent switches.
  const int mode = std::uniform_int_distribution<int>(0, 2)(rng);
  std::bernoulli_distribution coin(mode == 0 ? 0.5 : mode == 1 ? 0.05 : 0.95);
  std::vector<LogItem> items(std::uniform_int_distribution<std::size_t>(0, 400)(rng));
  for (LogItem& item : items) item = {static_cast<std::uint8_t>(rng()), coin(rng)};
  return items;
}

TEST(ReceiveLogProperty, BatchEqualsTheStepsForEveryItem) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    const std::string start = randomText(rng);
    const std::vector<LogItem> items = randomItems(rng);
    ReceiveLog log;
    log.SetText(start);
    log.AppendToLog(items);
    std::string single = start;
    for (const LogItem& item : items) appendByTheSteps(single, item);
    ASSERT_EQ(log.bytes(), single) << "round " << round;
    // The tail the append remembers is the one a fresh look finds.
    ASSERT_EQ(log.tail(), tailOfText(single)) << "round " << round;
  }
}

TEST(ReceiveLogProperty, BatchesSplitAnywhereGiveTheSameText) {
  std::mt19937 rng(77);
  for (int round = 0; round < 2000; ++round) {
    const std::string start = randomText(rng);
    const std::vector<LogItem> items = randomItems(rng);
    ReceiveLog whole;
    whole.SetText(start);
    whole.AppendToLog(items);

    ReceiveLog parts;
    parts.SetText(start);
    std::span<const LogItem> rest(items);
    while (!rest.empty()) {
      const std::size_t n = std::uniform_int_distribution<std::size_t>(
          1, std::min<std::size_t>(rest.size(), 50))(rng);
      parts.AppendToLog(rest.first(n));
      rest = rest.subspan(n);
    }
    ASSERT_EQ(parts.bytes(), whole.bytes()) << "round " << round;
  }
}

}  // namespace
}  // namespace porttool::log
