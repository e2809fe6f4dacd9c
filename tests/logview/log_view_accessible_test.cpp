// The log's box as assistive technology sees it, through Qt's own accessibility API, offscreen:
// its role and name, its text a range at a time, caret and selection, text by character, word
// and line, character rectangles, editing, and its context menu. (The events:
// log_view_events_test.)
#include "logview/log_view_accessible.h"

#include "logview/log_view.h"
#include "support/rule_cases.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <vector>

namespace porttool::logview {
namespace {

using testing::charItems;
using testing::hexItems;

// The code page and the log are declared before the box because its constructor is given both.
// They are thus built first and destroyed last.
class LogViewAccessibility : public ::testing::Test {
 protected:
  LogViewAccessibility() : box(log, codePage) {
    QFont font(QStringLiteral("Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    box.setFont(font);
    box.resize(497, 201);
    box.show();
    // Lets the events from showing and resizing the box run before a test asks for its geometry.
    QApplication::processEvents();
    a11y = QAccessible::queryAccessibleInterface(&box);
    // Without an interface the pointer stays null and the constructor still finishes, so that the
    // first test can report it through its assertions.
    text = a11y ? a11y->textInterface() : nullptr;
  }

  void append(const std::vector<log::LogItem>& items) { box.appendBatch(items, true); }

  CodePage codePage;
  log::ReceiveLog log;
  LogView box;
  QAccessibleInterface* a11y = nullptr;
  QAccessibleTextInterface* text = nullptr;
};

TEST_F(LogViewAccessibility, AnEditableTextNamedAsTheLog) {
  ASSERT_NE(a11y, nullptr);
  EXPECT_EQ(a11y->role(), QAccessible::EditableText);
  EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Receive log"));
  EXPECT_TRUE(a11y->text(QAccessible::Value).isEmpty());  // never the whole log at once
  const QAccessible::State state = a11y->state();
  EXPECT_TRUE(state.editable);
  EXPECT_TRUE(state.multiLine);
  EXPECT_TRUE(state.focusable);
  EXPECT_FALSE(state.readOnly);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(a11y->editableTextInterface(), nullptr);
  // A name set on the widget takes the place of the default one.
  box.setAccessibleName(QStringLiteral("Журнал"));
  EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Журнал"));
}

// Both batches land in front of the log's final break. A hex item is two digits and a comma, so
// "41," takes offsets 0 to 2, "0D," 3 to 5, the control picture 6 and the break 10.
TEST_F(LogViewAccessibility, TextByRangeAsTheClipboardHasIt) {
  log.SetText("\r\n");
  append(hexItems({0x41, 0x0D}));
  append(charItems("\x01Z"));
  // A line break is one character, a control byte its control picture.
  const QString all = QStringLiteral("41,0D,\u2401,Z,\n");
  EXPECT_EQ(text->characterCount(), all.size());
  EXPECT_EQ(text->text(0, text->characterCount()), all);
  // An end of -1 means the end of the text. Further down, an end past the text and a negative
  // start are cut to what exists: (-3, 2) reads as (0, 2).
  EXPECT_EQ(text->text(0, -1), all);
  EXPECT_EQ(text->text(3, 6), QStringLiteral("0D,"));
  EXPECT_EQ(text->text(6, 7), QStringLiteral("\u2401"));
  EXPECT_EQ(text->text(5, 500), all.mid(5));
  EXPECT_EQ(text->text(-3, 2), QStringLiteral("41"));
}

TEST_F(LogViewAccessibility, CaretAndSelection) {
  log.SetText("\r\n");
  append(hexItems({0x41, 0x42}));
  EXPECT_EQ(text->cursorPosition(), 6);  // behind what arrived, in front of the final break
  EXPECT_EQ(text->selectionCount(), 0);

  text->setCursorPosition(2);
  EXPECT_EQ(box.caret(), 2);
  EXPECT_EQ(text->cursorPosition(), 2);

  // The end is exclusive: over "41,42," the offsets 1 to 3 give "1,4", and the caret goes to the
  // end, 4.
  text->setSelection(0, 1, 4);
  EXPECT_EQ(text->selectionCount(), 1);
  int from = -1, to = -1;
  text->selection(0, &from, &to);
  EXPECT_EQ(std::pair(from, to), std::pair(1, 4));
  EXPECT_EQ(box.selectedText(), QStringLiteral("1,4"));
  EXPECT_EQ(text->cursorPosition(), 4);

  // A selection made backwards by the operator reads the same.
  box.setCaret(5);
  // Passing true keeps the anchor at 5 and moves only the caret, so the selection runs backwards
  // from 5 to 3. The interface still gives the smaller offset first.
  box.setCaret(3, true);
  text->selection(0, &from, &to);
  EXPECT_EQ(std::pair(from, to), std::pair(3, 5));

  text->addSelection(0, 2);  // the box has one selection: the new one replaces it
  EXPECT_EQ(text->selectionCount(), 1);
  EXPECT_EQ(box.selectedText(), QStringLiteral("41"));
  text->removeSelection(0);
  EXPECT_EQ(text->selectionCount(), 0);
}

// The "\r\n" counts as one character, at offset 7, so "xyz" starts at 8 and the text ends at 11.
TEST_F(LogViewAccessibility, TextAtAnOffsetByCharacterWordAndLine) {
  log.SetText("abc def\r\nxyz");
  struct Case {
    int offset;
    QAccessible::TextBoundaryType boundary;
    QString at;
    int start, end;
  };
  // Ranges are half open. A line includes its break, so the first one ends at 8, while a word
  // leaves out the blank behind it. Offset 11, behind the last character, still belongs to the
  // last line.
  const Case cases[] = {
      {4, QAccessible::CharBoundary, "d", 4, 5},
      {7, QAccessible::CharBoundary, "\n", 7, 8},
      {1, QAccessible::WordBoundary, "abc", 0, 3},
      {5, QAccessible::WordBoundary, "def", 4, 7},
      {9, QAccessible::WordBoundary, "xyz", 8, 11},
      {2, QAccessible::LineBoundary, "abc def\n", 0, 8},
      {10, QAccessible::LineBoundary, "xyz", 8, 11},
      {11, QAccessible::LineBoundary, "xyz", 8, 11},
      {3, QAccessible::ParagraphBoundary, "abc def\n", 0, 8},
      {0, QAccessible::NoBoundary, "abc def\nxyz", 0, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.toStdString() + " at " + std::to_string(c.offset));
    int start = -1, end = -1;
    EXPECT_EQ(text->textAtOffset(c.offset, c.boundary, &start, &end), c.at);
    EXPECT_EQ(std::pair(start, end), std::pair(c.start, c.end));
  }
  // Before and after mean the neighbouring unit, not the rest of the current one. The blank
  // between two words is a unit of its own, so " " follows "abc", and in front of the first line
  // there is nothing.
  int start = -1, end = -1;
  EXPECT_EQ(text->textAfterOffset(2, QAccessible::LineBoundary, &start, &end), "xyz");
  EXPECT_EQ(std::pair(start, end), std::pair(8, 11));
  EXPECT_EQ(text->textBeforeOffset(9, QAccessible::LineBoundary, &start, &end), "abc def\n");
  EXPECT_EQ(std::pair(start, end), std::pair(0, 8));
  EXPECT_EQ(text->textBeforeOffset(5, QAccessible::CharBoundary, &start, &end), "d");
  EXPECT_EQ(text->textAfterOffset(1, QAccessible::WordBoundary, &start, &end), " ");
  EXPECT_EQ(text->textBeforeOffset(1, QAccessible::LineBoundary, &start, &end), "");
}

TEST_F(LogViewAccessibility, ALineIsARowAsTheBoxWrapsIt) {
  // A line far wider than the box: each row it is shown in is a line to a screen reader.
  log.SetText(std::string(400, 'w'));
  const std::vector<LogView::Pos>& rows = box.rowsOf(0);
  // rows[2] is read below as the end of the second row, so at least three rows are needed.
  ASSERT_GE(rows.size(), 3u);
  int start = -1, end = -1;
  // One character into the second row, so the start that comes back has to be searched for and is
  // not just the offset passed in.
  const auto offset = static_cast<int>(rows[1] + 1);
  const QString row = text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
  EXPECT_EQ(start, rows[1]);
  EXPECT_EQ(end, rows[2]);
  EXPECT_EQ(row, QString(static_cast<qsizetype>(rows[2] - rows[1]), u'w'));
}

TEST_F(LogViewAccessibility, CharacterRectanglesWhereTheBoxDrawsThem) {
  log.SetText("abc\r\ndef");
  // Offset 5 is the "e" of the second line, as the break takes offset 3. The caret stands at that
  // character's left edge, so both rectangles share their top left corner once the caret's is
  // mapped from the viewport to the screen.
  box.setCaret(5);
  const QRect caret = box.caretRect();
  const QRect r = text->characterRect(5);
  EXPECT_EQ(r.topLeft(), box.viewport()->mapToGlobal(caret.topLeft()));
  EXPECT_EQ(r.height(), caret.height());
  EXPECT_GT(r.width(), 1);
  // Offset 3, the line break, is left out. For the others, the centre of the rectangle must lead
  // back to the same offset.
  for (int offset : {0, 1, 2, 4, 5, 6}) {
    SCOPED_TRACE(offset);
    const QRect c = text->characterRect(offset);
    ASSERT_FALSE(c.isEmpty());
    EXPECT_EQ(text->offsetAtPoint(c.center()), offset);
  }
  EXPECT_EQ(text->offsetAtPoint(box.viewport()->mapToGlobal(QPoint(200, 150))), -1);
  // Out of sight, nothing is drawn.
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "line\r\n";
  log.SetText(lines);
  // The caret at 0, brought into view, puts the top of the log in sight, where offset 5 is drawn.
  box.setCaret(0);
  box.ensureCaretVisible();
  EXPECT_FALSE(text->characterRect(5).isEmpty());
  EXPECT_TRUE(text->characterRect(900).isEmpty());
}

TEST_F(LogViewAccessibility, EditingThroughTheInterface) {
  log.SetText("abc");
  QAccessibleEditableTextInterface* edit = a11y->editableTextInterface();
  edit->insertText(1, QStringLiteral("XY"));
  EXPECT_EQ(box.toPlainText(), QStringLiteral("aXYbc"));
  edit->deleteText(0, 1);
  EXPECT_EQ(box.toPlainText(), QStringLiteral("XYbc"));
  // Replaces the "Yb" of "XYbc". The picture for NUL goes into the log as the byte 0, so the
  // expected string needs its length given: a plain literal would end at that byte.
  edit->replaceText(1, 3, QStringLiteral("\u2400-"));
  EXPECT_EQ(log.bytes(), std::string("X\0-c", 4));
  edit->replaceText(0, 2, QString());
  EXPECT_EQ(box.toPlainText(), QStringLiteral("-c"));
}

// The context menu as a stock text box has it: every entry with a mnemonic of its own and its
// key shown beside it; a mnemonic typed in the open menu runs its entry.
TEST_F(LogViewAccessibility, TheContextMenuShowsKeysAndMnemonics) {
  log.SetText("abc");
  // Selects only "b", so that the "abc" selected at the end can only come from the menu's Select
  // All.
  box.setCaret(1);
  box.setCaret(2, true);
  struct Entry {
    QString text;
    QKeySequence key;
    bool keyShown;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  // Queued before the menu opens, because sending the event does not return until the menu closes.
  // The timer fires inside the menu's own event loop, reads the entries and closes the menu with
  // the key.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions())
      if (!a->isSeparator())
        entries.push_back({a->text(), a->shortcut(), a->isShortcutVisibleInContextMenu()});
    QTest::keyClick(menu, Qt::Key_A);  // Select All
  });
  QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(10, 10),
                              box.viewport()->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(box.viewport(), &menuEvent);
  const std::vector<Entry> expected = {
      {"&Undo", QKeySequence::Undo, true},
      {"&Redo", QKeySequence::Redo, true},
      {"Cu&t", QKeySequence::Cut, true},
      {"&Copy", QKeySequence::Copy, true},
      {"&Paste", QKeySequence::Paste, true},
      {"&Delete", QKeySequence::Delete, true},
      {"Select &All", QKeySequence::SelectAll, true},
      {"Show t&imes", QKeySequence(), true},
      {"Save &with times\u2026", QKeySequence(), true},
      {"&Find\u2026", QKeySequence::Find, true},
      {"&Go to time\u2026", QKeySequence(), true},
  };
  EXPECT_EQ(entries, expected);
  QSet<QChar> mnemonics;
  for (const Entry& e : entries) {
    const qsizetype amp = e.text.indexOf(u'&');
    // Has to stop the test: without an ampersand the index is -1, and the lookups below would take
    // the first letter as the mnemonic.
    ASSERT_GE(amp, 0) << e.text.toStdString();
    // Compared in lower case, as mnemonics ignore case. "Show t&imes" counts as i, so it does not
    // collide with the t of "Cu&t".
    EXPECT_FALSE(mnemonics.contains(e.text[amp + 1].toLower())) << e.text.toStdString();
    mnemonics.insert(e.text[amp + 1].toLower());
  }
  EXPECT_EQ(box.selectedText(), QStringLiteral("abc"));
}

}  // namespace
}  // namespace porttool::logview
