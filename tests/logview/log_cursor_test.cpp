// The caret and the selection without a widget: moves by characters, words, rows and pages,
// erasing, replacing, and keeping their place through changes of the log.
#include "logview/log_cursor.h"

#include "log/receive_log.h"
#include "logview/log_chars.h"
#include "logview/log_layout.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace porttool::logview {
namespace {

using Pos = LogCursor::Pos;
using Move = LogCursor::Move;
using Erase = LogCursor::Erase;

// A log laid out ten pixels wide, every character one pixel, and a cursor in it.
class Cursor : public ::testing::Test {
 protected:
  Cursor() : words(wordCharsFor(CodePage())), layout(log.store()), cursor(log, layout, words) {
    CharWidths widths{};
    // With one-pixel characters and ten-pixel rows, a caret's column is its position less its
    // row's start.
    widths.fill(1);
    layout.setMetrics(widths, 10);
    log.setListener([this](const log::ReceiveLog::Change& change) {
      // The layout is updated first, so its rows already match the new text when the cursor is
      // told.
      layout.changed(change.at, change.added);
      cursor.logChanged(change);
    });
  }
  // The listener reaches the layout and the cursor through this, so it is dropped while they still
  // exist.
  ~Cursor() override { log.setListener({}); }

  // Members are initialised in the order declared here, and the cursor is built from the other
  // three, so it stays last.
  WordChars words;
  log::ReceiveLog log;
  LogLayout layout;
  LogCursor cursor;
};

// Line 0 "one two_3 four" wraps into "one two_3 " (0..9) and "four" (10..13), its break at 14;
// line 1, 15..39, into rows at 15, 25 and 35, its break at 40; line 2 is "z" at 41; the end 42.
const char* const kText = "one two_3 four\r\nabcdefghijklmnopqrstuvwxy\r\nz";

// The caret is listed before the anchor, while select() takes the anchor first; a swapped pair
// turns the selection round.
struct MoveCase {
  const char* name;
  Pos caret, anchor;
  Move move;
  bool keepAnchor;
  Pos toCaret, toAnchor;
  // What move() returns: 2 or -2 for a page of two rows down or up, zero for the other moves.
  std::int64_t paged = 0;
};

class CursorMoves : public Cursor, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(CursorMoves, GoWhereTheKeySays) {
  const MoveCase& c = GetParam();
  log.SetText(kText);
  cursor.select(c.anchor, c.caret);
  EXPECT_EQ(cursor.move(c.move, c.keepAnchor, 2), c.paged);
  EXPECT_EQ(cursor.caret(), c.toCaret);
  EXPECT_EQ(cursor.anchor(), c.toAnchor);
}

// Rows start at 0, 10, 15, 25, 35 and 41. NextPage from 2 goes two rows down in column 2, to 15 +
// 2 = 17. The first row ends at 9, since 10 already belongs to the next, whereas the row at 10
// ends in front of its break, at 14. Without keepAnchor, a character move over a selection only
// collapses it to the side the move goes to.
INSTANTIATE_TEST_SUITE_P(
    Cases, CursorMoves,
    ::testing::Values(
        MoveCase{"NextChar", 0, 0, Move::NextChar, false, 1, 1},
        MoveCase{"NextCharCollapsesASelection", 2, 5, Move::NextChar, false, 5, 5},
        MoveCase{"PreviousCharCollapsesASelection", 5, 2, Move::PreviousChar, false, 2, 2},
        MoveCase{"NextCharSelecting", 2, 2, Move::NextChar, true, 3, 2},
        MoveCase{"PreviousCharAtTheStart", 0, 0, Move::PreviousChar, false, 0, 0},
        MoveCase{"NextCharAtTheEnd", 42, 42, Move::NextChar, false, 42, 42},
        MoveCase{"NextWordEndsTheWord", 0, 0, Move::NextWord, false, 3, 3},
        MoveCase{"NextWordOverABlank", 3, 3, Move::NextWord, false, 9, 9},
        MoveCase{"PreviousWord", 9, 9, Move::PreviousWord, false, 4, 4},
        MoveCase{"PreviousWordOverABlank", 4, 4, Move::PreviousWord, false, 0, 0},
        MoveCase{"NextWordOverTheBreak", 14, 14, Move::NextWord, false, 15, 15},
        MoveCase{"PreviousWordOverTheBreak", 15, 15, Move::PreviousWord, false, 14, 14},
        MoveCase{"StartOfAWrappedRow", 12, 12, Move::StartOfRow, false, 10, 10},
        MoveCase{"EndOfAWrappedRowStopsInFrontOfTheNext", 2, 2, Move::EndOfRow, false, 9, 9},
        MoveCase{"EndOfALastRow", 12, 12, Move::EndOfRow, false, 14, 14},
        MoveCase{"NextRowInTheLine", 2, 2, Move::NextRow, false, 12, 12},
        MoveCase{"NextRowIntoTheNextLine", 12, 12, Move::NextRow, false, 17, 17},
        MoveCase{"PreviousRowIntoTheLineInFront", 17, 17, Move::PreviousRow, false, 12, 12},
        MoveCase{"PreviousRowFromTheFirst", 1, 1, Move::PreviousRow, false, 0, 0},
        MoveCase{"NextRowFromTheLast", 41, 41, Move::NextRow, false, 42, 42},
        MoveCase{"NextRowSelecting", 2, 2, Move::NextRow, true, 12, 2},
        MoveCase{"NextPage", 2, 2, Move::NextPage, false, 17, 17, 2},
        MoveCase{"PreviousPage", 37, 37, Move::PreviousPage, false, 17, 17, -2},
        MoveCase{"StartOfText", 30, 30, Move::StartOfText, false, 0, 0},
        MoveCase{"EndOfTextSelecting", 5, 5, Move::EndOfText, true, 42, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// Column 8 lies past the end of "four", so the caret stops at 14, yet the next step reaches 15 + 8
// = 23: the wanted column is kept apart from the caret's place.
TEST_F(Cursor, UpAndDownKeepTheColumnThroughAShortRow) {
  log.SetText(kText);
  cursor.setCaret(8);
  cursor.move(Move::NextRow, false, 1);
  EXPECT_EQ(cursor.caret(), 14);  // "four" is shorter: its end
  cursor.move(Move::NextRow, false, 1);
  EXPECT_EQ(cursor.caret(), 23);  // back in the column
  // Any other move forgets it.
  cursor.move(Move::PreviousChar, false, 1);
  // The step left went to 22, so column 7 is kept now: up stops at 14 again, and down gives 15 + 7
  // = 22.
  cursor.move(Move::PreviousRow, false, 1);
  EXPECT_EQ(cursor.caret(), 14);
  cursor.move(Move::NextRow, false, 1);
  EXPECT_EQ(cursor.caret(), 22);  // the column Up left it in
}

struct EditCase {
  const char* name;
  const char* text;
  Pos caret, anchor;
  Erase erase;
  const char* after;
  Pos toCaret;
};

class CursorErases : public Cursor, public ::testing::WithParamInterface<EditCase> {};

TEST_P(CursorErases, TakeOutTheSelectionOrWhatIsBesideTheCaret) {
  const EditCase& c = GetParam();
  log.SetText(c.text);
  cursor.select(c.anchor, c.caret);
  cursor.erase(c.erase);
  EXPECT_EQ(log.bytes(), c.after);
  EXPECT_EQ(cursor.caret(), c.toCaret);
  EXPECT_FALSE(cursor.hasSelection());
}

// A selection wins over the direction asked for: with 1 to 5 selected in "one two", PreviousChar
// takes out "ne t". A break is two bytes but one position, so erasing it from 3 leaves the caret
// at 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, CursorErases,
    ::testing::Values(EditCase{"PreviousChar", "one two", 3, 3, Erase::PreviousChar, "on two", 2},
                      EditCase{"NextChar", "one two", 0, 0, Erase::NextChar, "ne two", 0},
                      EditCase{"NextWord", "one two", 0, 0, Erase::NextWord, " two", 0},
                      EditCase{"PreviousWord", "one two", 7, 7, Erase::PreviousWord, "one ", 4},
                      EditCase{"TheSelection", "one two", 1, 5, Erase::PreviousChar, "owo", 1},
                      EditCase{"NothingBehindTheEnd", "one", 3, 3, Erase::NextChar, "one", 3},
                      EditCase{"TheBreakInFront", "ab\r\ncd", 3, 3, Erase::PreviousChar, "abcd",
                               2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cursor, ReplacingPutsTheCaretBehindWhatWentIn) {
  log.SetText("abcd");
  cursor.select(1, 3);
  // Two characters go in at 1, so the caret ends at 3.
  cursor.replaceSelection(u"XY");
  EXPECT_EQ(log.bytes(), "aXYd");
  EXPECT_EQ(cursor.caret(), 3);
  EXPECT_FALSE(cursor.hasSelection());
  const log::LogExcerpt excerpt = log.store().excerpt(0, 2);
  cursor.setCaret(4);
  cursor.replaceSelection(excerpt);
  EXPECT_EQ(log.bytes(), "aXYdaX");
  EXPECT_EQ(cursor.caret(), 6);
  cursor.replaceSelection(log::LogExcerpt());  // nothing
  EXPECT_EQ(log.bytes(), "aXYdaX");
  EXPECT_EQ(cursor.caret(), 6);
}

TEST_F(Cursor, SelectsTheWordAtAPlace) {
  log.SetText(kText);
  // Underscore and digit count as word characters, so 5 picks "two_3", from 4 to 9. A blank or a
  // break is picked alone, and the end of the text gives an empty selection.
  const struct {
    Pos at, from, to;
  } cases[] = {{5, 4, 9}, {4, 4, 9}, {3, 3, 4}, {14, 14, 15}, {42, 42, 42}};
  for (const auto& c : cases) {
    cursor.selectWordAt(c.at);
    EXPECT_EQ(cursor.selectionStart(), c.from) << c.at;
    EXPECT_EQ(cursor.selectionEnd(), c.to) << c.at;
    EXPECT_EQ(cursor.caret(), c.to) << c.at;
  }
}

TEST_F(Cursor, KeepsItsPlaceThroughChanges) {
  // A change lists its place, the length removed and the length added; size is the log's length
  // afterwards. A position right at an insertion moves behind it, 5 to 7, and one inside removed
  // text falls to where the removal began, 3.
  const struct {
    const char* name;
    log::ReceiveLog::Change change;
    Pos pos, size, after;
  } cases[] = {
      {"InFront", {0, 0, 2}, 5, 12, 7},       {"Behind", {6, 0, 2}, 5, 12, 5},
      {"AtIt", {5, 0, 2}, 5, 12, 7},          {"RemovedAround", {3, 4, 0}, 5, 6, 3},
      {"RemovedInFront", {0, 2, 0}, 5, 8, 3}, {"TheWholeText", {0, 10, 12}, 5, 12, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(positionAfter(c.change, c.pos, c.size), c.after) << c.name;
  // Through the log's own edits.
  log.SetText("hello world");
  // Three characters inserted in front turn 6 and 11 into 9 and 14, by way of the fixture's
  // listener.
  cursor.select(6, 11);
  log.insert(0, u">> ");
  EXPECT_EQ(cursor.selectionStart(), 9);
  EXPECT_EQ(cursor.selectionEnd(), 14);
  log.SetText("new");
  EXPECT_EQ(cursor.caret(), 0);
  EXPECT_EQ(cursor.anchor(), 0);
}

}  // namespace
}  // namespace porttool::logview
