#include "log/receive_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace porttool::log {
namespace {

using Pos = LogStore::Pos;

struct Clocked {
  ReceiveLog log;
  std::int64_t now = 0;
  Clocked() {
    log.setClock([this] { return now; });
  }
  void receive(std::int64_t at, std::string_view bytes, bool hex) {
    now = at;
    std::vector<LogItem> items;
    for (char c : bytes) items.push_back({static_cast<std::uint8_t>(c), hex});
    log.AppendToLog(items);
  }
  std::optional<std::int64_t> lineTime(std::int64_t line) const {
    const LogStore& s = log.store();
    return log.arrivalIn(s.lineStart(line), s.lineStart(line) + s.lineLength(line));
  }
};

TEST(ArrivalTimes, EachRowHasItsFirstReceivedBytesTime) {
  Clocked c;
  c.receive(1000, std::string(25, 'a'), true);  // a full line and five items on the next
  c.receive(2000, "OK", false);                 // the rest of that line
  c.log.insert(c.log.store().size(),
               std::u16string{LogStore::kBreak} + u"typed" + std::u16string{LogStore::kBreak});
  c.receive(3000, "Z", false);  // in front of the final break, behind "typed"
  c.receive(4000, std::string(30, 'b'), false);
  const struct {
    std::int64_t line;
    std::optional<std::int64_t> time;
  } rows[] = {{0, 1000}, {1, 1000}, {2, 3000}, {3, 4000}, {4, std::nullopt}};
  ASSERT_EQ(c.log.store().lineCount(), 5);
  for (const auto& r : rows) EXPECT_EQ(c.lineTime(r.line), r.time) << "line " << r.line;
  // A row of typed text only has none; one that begins with typed text has the first item's.
  EXPECT_EQ(c.log.arrivalIn(c.log.store().lineStart(2), c.log.store().lineStart(2) + 5),
            std::nullopt);
}

TEST(ArrivalTimes, GoToTimeFindsTheFirstByteReceivedThen) {
  Clocked c;
  c.receive(1000, "AB", true);  // 41,42,
  c.receive(2000, "CD", true);  // 43,44,
  c.receive(3000, "E", false);  // E,
  const struct {
    std::int64_t time;
    Pos at;
  } cases[] = {
      {0, 0},  // before the first row: the first byte
      {1000, 0},  {1001, 6},  {2000, 6},
      {2500, 12}, {3000, 12}, {3001, 14},  // after the last: the end
  };
  for (const auto& k : cases) EXPECT_EQ(c.log.firstArrivedFrom(k.time), k.at) << k.time;
}

TEST(ArrivalTimes, KeptABatchAtATimeAndThroughAnUndo) {
  Clocked c;
  for (int i = 0; i < 100; ++i) c.receive(5000 + i / 10, "x", false);
  EXPECT_EQ(c.log.arrivalsKept(), 10u);
  EXPECT_EQ(c.lineTime(0), 5000);
  c.log.Clear();
  c.receive(9000, "y", false);
  c.log.undo();
  EXPECT_EQ(c.lineTime(0), 5000);
  EXPECT_EQ(c.log.arrivalIn(c.log.store().size() - 2, c.log.store().size()), 9000);
}

}  // namespace
}  // namespace porttool::log

namespace porttool::log {
namespace {

TEST(ArrivalTimes, SavedWithTimesIsTheSavedTextWithEachLinesTime) {
  Clocked c;
  c.receive(1000, std::string(25, 'a'), true);
  c.log.insert(c.log.store().size(),
               std::u16string{LogStore::kBreak} + u"typed" + std::u16string{LogStore::kBreak});
  c.receive(3000, "Z", false);
  std::string timed;
  c.log.timedSnapshot().save(
      [](std::optional<std::int64_t> t) { return t ? std::to_string(*t) + " " : "     "; },
      [&](std::string_view part) { timed += part; });
  const std::string saved = c.log.bytes();
  EXPECT_EQ(timed, "1000 " + saved.substr(0, 62) + "1000 " + saved.substr(62, 17) + "3000 " +
                       saved.substr(79));
  // Without the prefixes, byte for byte the saved text.
  std::string stripped;
  c.log.timedSnapshot().save([](std::optional<std::int64_t>) { return std::string(); },
                             [&](std::string_view part) { stripped += part; });
  EXPECT_EQ(stripped, saved);
}

}  // namespace
}  // namespace porttool::log
