// Where the log's characters stand, without a widget: wrapping, places in rows, stepping by rows,
// row numbers, and keeping the layout through changes.
#include "logview/log_layout.h"

#include "log/log_store.h"
#include "logview/log_wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace porttool::logview {
namespace {

using Pos = LogLayout::Pos;
constexpr char16_t kBreak = log::LogStore::kBreak;

// Every character one pixel wide, but "W" three.
CharWidths testWidths() {
  CharWidths widths{};
  widths.fill(1);
  widths['W'] = 3;
  return widths;
}

// The store's characters from text written with "\n" for a line break.
std::u16string chars(const std::string& text) {
  std::u16string out;
  for (const char c : text) out += c == '\n' ? kBreak : static_cast<char16_t>(c);
  return out;
}

// --- Wrapping ----------------------------------------------------------------------------------

struct WrapCase {
  const char* name;
  std::string line;
  double width;
  std::vector<Pos> rows;
};

class Wrapping : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wrapping, RowsBeginWhereTheRuleSays) {
  const WrapCase& c = GetParam();
  EXPECT_EQ(wrapLine(chars(c.line), testWidths(), c.width), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Wrapping,
    ::testing::Values(WrapCase{"Empty", "", 4, {0}}, WrapCase{"Fits", "abcd", 4, {0}},
                      WrapCase{"Anywhere", "abcdefghij", 4, {0, 4, 8}},
                      WrapCase{"AfterABlank", "ab cdef", 4, {0, 3}},
                      WrapCase{"BlanksHangPastTheEdge", "abcd   ef", 4, {0, 7}},
                      WrapCase{"AWordLongerThanARow", "a bcdefgh", 4, {0, 2, 6}},
                      // A row never goes past the width for a character that would not fit.
                      WrapCase{"AWideCharacterBehindAWord", "a bbW", 4, {0, 2, 4}},
                      WrapCase{"OneCharacterWiderThanTheRow", "WWW", 2, {0, 1, 2}},
                      WrapCase{"OnlyBlanks", "        ", 2, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A laid-out store --------------------------------------------------------------------------

class Layout : public ::testing::Test {
 protected:
  Layout() : layout(store) { layout.setMetrics(testWidths(), 10); }

  void set(const std::string& text) {
    store.clear();
    store.insert(0, chars(text));
    layout.clear();
  }
  // The layout made from nothing, as the check for one kept through changes.
  std::vector<std::vector<Pos>> freshRows() const {
    LogLayout fresh(store);
    fresh.setMetrics(layout.widths(), layout.width());
    std::vector<std::vector<Pos>> rows;
    for (std::int64_t line = 0; line < store.lineCount(); ++line)
      rows.push_back(fresh.rowsOf(line));
    return rows;
  }
  std::vector<std::vector<Pos>> keptRows() const {
    std::vector<std::vector<Pos>> rows;
    for (std::int64_t line = 0; line < store.lineCount(); ++line)
      rows.push_back(layout.rowsOf(line));
    return rows;
  }

  log::LogStore store;
  LogLayout layout;
};

TEST_F(Layout, PlacesInRows) {
  // Line 0: "abcdefghij" "klm" (rows at 0 and 10), line 1: "xy", line 2 empty.
  set("abcdefghijklm\nxy\n");
  const struct {
    Pos pos;
    RowSpot spot;
    Pos rowStart, rowEnd;
    double x;
  } cases[] = {
      {0, {0, 0}, 0, 10, 0},   {4, {0, 0}, 0, 10, 4},   {10, {0, 1}, 10, 13, 0},
      {13, {0, 1}, 10, 13, 3},  // in front of the break
      {14, {1, 0}, 14, 16, 0}, {16, {1, 0}, 14, 16, 2}, {17, {2, 0}, 17, 17, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pos);
    EXPECT_EQ(layout.spotOf(c.pos), c.spot);
    EXPECT_EQ(layout.rowStart(c.spot), c.rowStart);
    EXPECT_EQ(layout.rowEnd(c.spot), c.rowEnd);
    EXPECT_EQ(layout.xOf(c.pos), c.x);
  }
  EXPECT_EQ(layout.advanceOf(0), 1);
  EXPECT_EQ(layout.advanceOf(13), 1);  // a line break: a blank's width
  EXPECT_EQ(layout.advanceOf(17), 0);  // behind the text
  EXPECT_EQ(layout.lastRow(), (RowSpot{2, 0}));
}

TEST_F(Layout, NearestBoundaryToAPlaceInARow) {
  set("abWcd");
  const struct {
    double x;
    Pos pos;
  } cases[] = {{-5, 0}, {0.4, 0}, {0.6, 1}, {2.4, 2}, {3.6, 3}, {5.6, 4}, {6.6, 5}, {99, 5}};
  for (const auto& c : cases) EXPECT_EQ(layout.posAt({0, 0}, c.x), c.pos) << c.x;
}

TEST_F(Layout, StepsByRowsAsFarAsTheTextGoes) {
  set("abcdefghijklmnopqrstu\nxy\nz");  // rows: line 0 has 3, lines 1 and 2 one each
  const struct {
    RowSpot from;
    std::int64_t rows;
    RowSpot to;
    std::int64_t moved;
  } cases[] = {
      {{0, 0}, 1, {0, 1}, 1},  {{0, 0}, 3, {1, 0}, 3},  {{0, 2}, 1, {1, 0}, 1},
      {{0, 0}, 99, {2, 0}, 4}, {{2, 0}, 1, {2, 0}, 0},  {{1, 0}, -1, {0, 2}, 1},
      {{2, 0}, -4, {0, 0}, 4}, {{0, 1}, -9, {0, 0}, 1}, {{0, 0}, 0, {0, 0}, 0},
  };
  for (const auto& c : cases) {
    std::int64_t moved = -1;
    EXPECT_EQ(layout.stepRows(c.from, c.rows, &moved), c.to)
        << c.from.line << "." << c.from.row << " by " << c.rows;
    EXPECT_EQ(moved, c.moved);
  }
}

TEST_F(Layout, RowNumbersCountTheRowsOfLaidOutLines) {
  // 40 characters (4 rows), then 9 short lines.
  std::string text(40, 'a');
  for (int i = 0; i < 9; ++i) text += "\nshort";
  set(text);
  // Not laid out yet, every line is one row.
  EXPECT_EQ(layout.totalRows(), 10);
  EXPECT_EQ(layout.rowNumber({5, 0}), 5);
  ASSERT_EQ(layout.rowCount(0), 4);
  EXPECT_EQ(layout.totalRows(), 13);
  const struct {
    RowSpot spot;
    std::int64_t number;
  } cases[] = {{{0, 0}, 0}, {{0, 3}, 3}, {{1, 0}, 4}, {{9, 0}, 12}};
  for (const auto& c : cases) {
    EXPECT_EQ(layout.rowNumber(c.spot), c.number);
    EXPECT_EQ(layout.spotAt(c.number), c.spot);
  }
  EXPECT_EQ(layout.spotAt(-1), (RowSpot{0, 0}));
  EXPECT_EQ(layout.spotAt(99), (RowSpot{9, 0}));
}

TEST_F(Layout, RowNumbersInALongLog) {
  // Lines of 25 characters (3 rows each) among lines of 5, over many buckets of lines.
  std::string text;
  for (int line = 0; line < 2000; ++line) {
    if (line) text += '\n';
    text += std::string(line % 7 == 0 ? 25 : 5, 'a');
  }
  set(text);
  std::int64_t number = 0;
  for (std::int64_t line = 0; line < 2000; ++line) {
    const std::int64_t rows = layout.rowCount(line);
    ASSERT_EQ(rows, line % 7 == 0 ? 3 : 1);
    for (std::int64_t row = 0; row < rows; ++row, ++number) {
      ASSERT_EQ(layout.rowNumber({line, row}), number);
      ASSERT_EQ(layout.spotAt(number), (RowSpot{line, row}));
    }
  }
  EXPECT_EQ(layout.totalRows(), number);
}

// Rows counted, then lines in front changed, over many buckets: the counts follow the change.
TEST_F(Layout, RowNumbersFollowChangesInFront) {
  std::string text;
  for (int line = 0; line < 3000; ++line) text += (line ? "\n" : "") + std::string(5, 'a');
  // A wrapped line at the end, behind thousands of lines of one row.
  text += "\naaaa bbbb cccc dddd eeee ffff gggg hhhh iiii";
  set(text);
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    std::int64_t number = 0;
    for (std::int64_t line = 0; line < store.lineCount(); ++line)
      for (std::int64_t row = 0; row < layout.rowCount(line); ++row, ++number) {
        ASSERT_EQ(layout.rowNumber({line, row}), number) << line;
        ASSERT_EQ(layout.spotAt(number), (RowSpot{line, row})) << number;
      }
    EXPECT_EQ(layout.totalRows(), number);
  };
  check("at first");
  const struct {
    const char* name;
    Pos at, removed;
    std::string added;
  } changes[] = {
      {"a line in front wraps", 6 * 10, 0, std::string(40, 'b')},
      {"lines in front go", 6 * 300, 6 * 700, ""},
      {"a wrapped line in front becomes one row", 6 * 10, 40, ""},
      {"lines in front come", 6 * 5, 0, "\nx\ny\n" + std::string(30, 'c')},
  };
  for (const auto& c : changes) {
    store.remove(c.at, c.at + c.removed);
    store.insert(c.at, chars(c.added));
    layout.changed(c.at, static_cast<Pos>(c.added.size()));
    check(c.name);
  }
}

// Each change, made to the store and told to the layout, leaves it as one laid out anew.
struct ChangeCase {
  const char* name;
  std::string text;
  Pos at, removed;
  std::string added;
};

class LayoutChanges : public Layout, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(LayoutChanges, KeepWhatTheyDoNotTouch) {
  const ChangeCase& c = GetParam();
  set(c.text);
  (void)keptRows();  // all of it laid out
  (void)layout.totalRows();
  store.remove(c.at, c.at + c.removed);
  store.insert(c.at, chars(c.added));
  layout.changed(c.at, static_cast<Pos>(c.added.size()));
  EXPECT_EQ(keptRows(), freshRows());
  std::int64_t rows = 0;
  for (const auto& line : freshRows()) rows += static_cast<std::int64_t>(line.size());
  EXPECT_EQ(layout.totalRows(), rows);
  EXPECT_EQ(layout.rowNumber(layout.lastRow()), rows - 1);
}

const std::string kLong = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii";  // 44 characters, 5 rows

// 600 lines of 25 characters, three rows each: counted over several buckets of lines.
std::string manyLines() {
  std::string text;
  for (int line = 0; line < 600; ++line) text += (line ? "\n" : "") + std::string(25, 'a');
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutChanges,
    ::testing::Values(ChangeCase{"AppendBehindALongLine", "x\n" + kLong, 46, 0, "jjjj kkkk"},
                      ChangeCase{"AppendALongWord", "x\n" + kLong, 46, 0, "WWWWWWWW"},
                      ChangeCase{"AppendNewLines", kLong, 44, 0, "zz\nyy\n" + kLong},
                      ChangeCase{"TypeInTheMiddle", kLong + "\n" + kLong, 12, 0, "WW"},
                      ChangeCase{"TypeAtARowStart", kLong + "\n" + kLong, 10, 0, "qqqqqq"},
                      ChangeCase{"RemoveInsideALine", kLong + "\n" + kLong, 3, 9, ""},
                      ChangeCase{"BreakALongLine", kLong + "\n" + kLong + "\nend", 20, 0, "\n"},
                      ChangeCase{"JoinTwoLines", kLong + "\n" + kLong + "\nend", 44, 1, ""},
                      ChangeCase{"RemoveLinesInFront", "a\nb\nc\n" + kLong + "\n" + kLong, 0, 4,
                                 ""},
                      ChangeCase{"AddLinesInFront", kLong + "\n" + kLong, 0, 0, "1\n2\n3\n"},
                      ChangeCase{"ReplaceAll", kLong, 0, 44, "new"},
                      ChangeCase{"LinesMoveDownOverBuckets", manyLines(), 10 * 26 + 5, 0, "\n\n\n"},
                      ChangeCase{"LinesMoveUpOverBuckets", manyLines(), 26, 300 * 26, ""},
                      ChangeCase{"AWrappedLineBecomesOneRow", manyLines(), 400 * 26, 20, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A flood drained between frames: many changes before the layout is next asked about a line.
TEST_F(Layout, ChangesInARowBeforeItIsAskedAgain) {
  set("x\n" + kLong);
  (void)keptRows();
  const auto change = [&](Pos at, Pos removed, const std::string& added) {
    store.remove(at, at + removed);
    store.insert(at, chars(added));
    layout.changed(at, static_cast<Pos>(added.size()));
  };
  for (int i = 0; i < 30; ++i) change(store.size(), 0, i % 4 == 3 ? "W " : "ab");
  change(20, 0, "inside");
  change(store.size(), 0, "\nnext");
  change(5, 3, "");
  EXPECT_EQ(keptRows(), freshRows());
  std::int64_t rows = 0;
  for (const auto& line : freshRows()) rows += static_cast<std::int64_t>(line.size());
  EXPECT_EQ(layout.totalRows(), rows);
}

TEST_F(Layout, AnotherWidthLaysEverythingOutAnew) {
  set(kLong);
  ASSERT_EQ(layout.rowCount(0), 5);
  layout.setMetrics(testWidths(), 20);
  EXPECT_EQ(layout.rowCount(0), 3);
  EXPECT_EQ(layout.totalRows(), 3);
}

}  // namespace
}  // namespace porttool::logview
