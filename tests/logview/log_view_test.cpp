// The box that shows the log, offscreen: the rule through it, typing, selection, the clipboard,
// wrapping at its width, following new data, scrolling.
#include "logview/log_view.h"

#include "logview/log_clip.h"
#include "support/bytes.h"
#include "support/rule_cases.h"
#include "support/sanitizers.h"
#include "support/unobtainable_text.h"
#ifdef _WIN32
#include "support/wine_device.h"
#endif
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QImage>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

namespace porttool::logview {
namespace {

using porttool::testing::hexBytes;
using porttool::testing::UnobtainableText;
using testing::charItems;
using testing::hexItems;
using testing::repeat;
using testing::RuleCase;
using Pos = LogView::Pos;

// The log's box as the window has it: 497 x 201 pixels, the desktop's sans-serif at 8 points,
// shown (offscreen) so that it lays its text out at its real width.
class ReceiveLogView : public ::testing::Test {
 protected:
  ReceiveLogView() : box(log, codePage) {
    QFont font(QStringLiteral("Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    box.setFont(font);
    box.resize(497, 201);
    box.show();
    QApplication::processEvents();
  }

  // Where the caret must stand after an append: behind the new text, which is in front of the
  // final break when there is one.
  Pos endOfLogText() const {
    const log::LogStore& store = log.store();
    return store.endsWithBreak() ? store.size() - 1 : store.size();
  }

  void appendOneByOne(const std::vector<log::LogItem>& items) {
    for (const log::LogItem& item : items) box.appendBatch(std::span(&item, 1), true);
  }

  void type(const QString& keys) {
    box.setFocus();
    QTest::keyClicks(&box, keys);
  }
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&box, k, modifiers);
  }

  // A picture of the box's text.
  QImage picture() {
    QApplication::processEvents();
    return box.viewport()->grab().toImage();
  }

  // The box's clipboard data, when the clipboard holds the box's own.
  static const LogClipData* clipData() {
    return qobject_cast<const LogClipData*>(QGuiApplication::clipboard()->mimeData());
  }

  CodePage codePage;
  log::ReceiveLog log;
  LogView box;
  std::vector<std::string> reports;  // what the box reported, once installed
};

// --- The rule's cases through the box ---------------------------------------------------------

class ReceiveLogViewCases : public ReceiveLogView,
                            public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ReceiveLogViewCases, AsOneBatch) {
  const RuleCase& c = GetParam();
  log.SetText(c.before);
  box.appendBatch(c.items, true);
  EXPECT_EQ(hexBytes(log.bytes()), hexBytes(c.after));
  if (!c.items.empty()) {
    EXPECT_EQ(box.caret(), endOfLogText());
  }
}

TEST_P(ReceiveLogViewCases, ItemByItem) {
  const RuleCase& c = GetParam();
  log.SetText(c.before);
  appendOneByOne(c.items);
  EXPECT_EQ(hexBytes(log.bytes()), hexBytes(c.after));
  if (!c.items.empty()) {
    EXPECT_EQ(box.caret(), endOfLogText());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveLogViewCases, ::testing::ValuesIn(testing::ruleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Rows at the box's width ------------------------------------------------------------------

TEST_F(ReceiveLogView, FullLinesOfItemsFitInOneRow) {
#ifdef _WIN32
  if (porttool::testing::WineDevice::underWine())
    GTEST_SKIP() << "Wine's offscreen fonts advance in whole pixels (W 11, comma 4 at 8 points): "
                    "thirty marked bytes with their commas make 480 px, more than the 473 px the "
                    "box wraps at";
#endif
  // Twenty HEX items, thirty character items, and thirty bytes the box draws itself.
  const std::vector<log::LogItem> lines[] = {
      hexItems(repeat("\xFF", 20)), charItems(repeat("W", 30)), charItems(repeat("\x1B", 30))};
  for (const auto& items : lines) {
    log.Clear();
    box.appendBatch(items, true);
    double width = 0;
    for (const char16_t c : log.store().text(0, log.store().size())) width += box.charWidths()[c];
    EXPECT_EQ(box.rowsOf(0).size(), 1u)
        << hexBytes(log.bytes()) << " is " << width << " wide in " << box.viewport()->width();
  }
}

TEST_F(ReceiveLogView, WrapsAtItsWidthAfterABlankOrAnywhere) {
  const std::string words = repeat("word ", 40);  // 200 characters with blanks
  const std::string solid = repeat("W", 150);
  log.SetText(words + "\r\n" + solid);
  const std::vector<Pos> wordRows = box.rowsOf(0);
  ASSERT_GT(wordRows.size(), 1u);
  for (std::size_t i = 1; i < wordRows.size(); ++i)
    EXPECT_EQ(wordRows[i] % 5, 0) << "row " << i << " does not begin with a word";
  const std::vector<Pos> solidRows = box.rowsOf(1);
  ASSERT_GT(solidRows.size(), 1u);
  // Every row is as full as the width lets it be.
  const double width = box.viewport()->width() - 8;
  for (std::size_t i = 1; i < solidRows.size(); ++i) {
    const double row = box.charWidths()['W'] * static_cast<double>(solidRows[i] - solidRows[i - 1]);
    EXPECT_LE(row, width);
    EXPECT_GT(row + box.charWidths()['W'], width);
  }
  // Narrower, the same line takes more rows.
  box.resize(250, 201);
  QApplication::processEvents();
  EXPECT_GT(box.rowsOf(1).size(), solidRows.size());
}

TEST_F(ReceiveLogView, WrappedLineIsMeasuredByItsLastShownRow) {
  const std::string typed = repeat("W", 150);
  log.SetText(typed);
  const std::vector<Pos> rows = box.rowsOf(0);
  ASSERT_GT(rows.size(), 1u) << "the line should wrap in a 497-pixel box";
  const Pos lastRow = 150 - rows.back();
  ASSERT_LT(lastRow, 60);
  EXPECT_EQ(log.tail(), (log::LogTail{1, static_cast<int>(lastRow), false}));
  // The line holds 150 characters, but its last row is short, so the item joins it.
  box.appendBatch(hexItems({0x41}), true);
  EXPECT_EQ(log.bytes(), typed + "41,");
}

TEST_F(ReceiveLogView, WrappedLineBeforeTheFinalBreak) {
  const std::string typed = repeat("W", 150);
  log.SetText(typed + "\r\n");
  box.appendBatch(hexItems({0x41, 0x42}), true);
  EXPECT_EQ(log.bytes(), typed + "41,42,\r\n");
}

TEST_F(ReceiveLogView, WideCharactersStillMakeThirtyItemsToALine) {
  // Thirty per-mille signs are wider than the box, so it wraps the row; the line still ends at
  // 60 characters, in one batch or item by item.
  const std::vector<log::LogItem> items = charItems(repeat("\x89", 31));
  const std::string expected = repeat("\x89,", 30) + "\r\n\x89,\r\n";
  log.SetText("\r\n");
  box.appendBatch(items, true);
  EXPECT_GT(box.rowsOf(0).size(), 1u);
  EXPECT_EQ(hexBytes(log.bytes()), hexBytes(expected));
  log.SetText("\r\n");
  appendOneByOne(items);
  EXPECT_EQ(hexBytes(log.bytes()), hexBytes(expected));
}

// --- Bytes without a glyph of their own ----------------------------------------------------------

TEST_F(ReceiveLogView, DrawsBytesWithoutAGlyphItself) {
  for (int b = 0; b < 0x20; ++b) EXPECT_TRUE(box.drawsAsMark(static_cast<std::uint8_t>(b))) << b;
  EXPECT_TRUE(box.drawsAsMark(0x7F));
  EXPECT_TRUE(box.drawsAsMark(0xAD));  // 1251: the soft hyphen, which draws nothing
  EXPECT_TRUE(box.drawsAsMark(0x98));  // 1251 leaves it undefined
  for (const int b : {0x41, 0x20, 0x2C, 0xA0, 0xFF, 0xB9})
    EXPECT_FALSE(box.drawsAsMark(static_cast<std::uint8_t>(b))) << b;
}

TEST_F(ReceiveLogView, ControlBytesAreToldApart) {
  // One item at a time in the same place: every byte the box draws itself looks different from
  // every other, and from a blank.
  std::vector<QImage> seen;
  std::vector<int> bytes;
  for (int b = 0; b < 0x20; ++b) bytes.push_back(b);
  for (int b : {0x7F, 0xAD, 0x98, 0x20}) bytes.push_back(b);
  for (int b : bytes) {
    log.Clear();
    box.appendBatch(charItems(std::string(1, static_cast<char>(b))), true);
    box.setCaret(log.store().size());
    box.clearFocus();
    seen.push_back(picture());
  }
  for (std::size_t i = 0; i < seen.size(); ++i)
    for (std::size_t j = i + 1; j < seen.size(); ++j)
      EXPECT_NE(seen[i], seen[j]) << std::hex << bytes[i] << " looks like " << bytes[j];
}

TEST_F(ReceiveLogView, ControlBytesGoToTheClipboardAsPicturesAndSaveAsBytes) {
  log.SetText("\r\n");
  box.appendBatch(charItems(std::string("\x00\x0A\x0D\xFF\x09\x7F", 6)), true);
  EXPECT_EQ(box.toPlainText(), QString::fromUtf16(u"\u2400,\u240A,\u240D,я,\u2409,\u2421,\n"));
  EXPECT_EQ(log.store().lineCount(), 2);  // no received byte made a line break
  EXPECT_EQ(hexBytes(log.bytes()), "00 2C 0A 2C 0D 2C FF 2C 09 2C 7F 2C 0D 0A");
}

TEST_F(ReceiveLogView, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  log.SetText("");
  box.appendBatch(charItems(all), true);
  std::string expected;
  for (int b = 0; b < 256; ++b) {
    if (b > 0 && b % 30 == 0) expected += "\r\n";
    expected += static_cast<char>(b);
    expected += ',';
  }
  EXPECT_EQ(hexBytes(log.bytes()), hexBytes(expected));

  // And every byte through the clipboard: copied, cleared, pasted back.
  box.selectAll();
  box.copy();
  log.Clear();
  box.paste();
  EXPECT_EQ(hexBytes(log.bytes()), hexBytes(expected));
}

// --- Typing and pasting -----------------------------------------------------------------------

TEST_F(ReceiveLogView, PastedTextBecomesTheCodePagesBytes) {
  const struct {
    QString text;
    std::string bytes;
  } cases[] = {
      {QStringLiteral("abc"), "abc"},
      {QString::fromUtf16(u"\u00A0"), "\xA0"},  // a no-break space stays one (1251: A0)
      {QString::fromUtf16(u"Прием"), "\xCF\xF0\xE8\xE5\xEC"},
      {QString::fromUtf16(u"a\tb"), "a\tb"},                          // a TAB is the byte 9
      {QString::fromUtf16(u"\u240D\u240A,\u2421"), "\x0D\x0A,\x7F"},  // pictures: their bytes
      {QString::fromUtf16(u"日本"), "??"},                            // not in the code page
      {QString::fromUtf16(u"x\U0001F600y"), "x?y"},  // one character, two UTF-16 units
      {QString::fromUtf16(u"a\nb\r\nc\rd\u2028e\u2029"), "a\r\nb\r\nc\r\nd\r\ne\r\n"},
  };
  for (const auto& c : cases) {
    log.Clear();
    QGuiApplication::clipboard()->setText(c.text);
    box.paste();
    EXPECT_EQ(hexBytes(log.bytes()), hexBytes(c.bytes)) << c.text.toStdString();
    EXPECT_EQ(box.caret(), log.store().size());
  }
  // Pictures side by side stay two characters of one line, not a line break.
  log.Clear();
  box.insertText(QString::fromUtf16(u"\u240D\u240A"));
  EXPECT_EQ(log.store().lineCount(), 1);
}

TEST_F(ReceiveLogView, TypedLinesTakePart) {
  const struct {
    const char* name;
    std::vector<int> keys;  // characters, or Qt::Key_Return
    std::string after;
  } cases[] = {
      {"no Enter", {'a', 'b', 'c'}, "abc41,"},
      {"Enter", {'a', 'b', 'c', Qt::Key_Return}, "abc41,\r\n"},
      {"Enter twice", {'a', 'b', 'c', Qt::Key_Return, Qt::Key_Return}, "abc\r\n41,\r\n"},
      {"Shift+Enter", {'a', 'b', 'c', -Qt::Key_Return}, "abc41,\r\n"},
      {"keypad Enter", {'a', 'b', 'c', Qt::Key_Enter}, "abc41,\r\n"},
  };
  for (const auto& c : cases) {
    log.Clear();
    box.setFocus();
    for (int k : c.keys) {
      if (k == Qt::Key_Return || k == Qt::Key_Enter)
        key(static_cast<Qt::Key>(k));
      else if (k == -Qt::Key_Return)
        key(Qt::Key_Return, Qt::ShiftModifier);
      else
        type(QString(QChar(k)));
    }
    box.appendBatch(hexItems({0x41}), true);
    EXPECT_EQ(hexBytes(log.bytes()), hexBytes(c.after)) << c.name;
  }
}

TEST_F(ReceiveLogView, TypingAnywhere) {
  log.SetText("line one\r\nline two\r\n");
  box.setFocus();
  box.setCaret(5);
  type("first ");
  EXPECT_EQ(log.bytes(), "line first one\r\nline two\r\n");
  key(Qt::Key_Down);
  key(Qt::Key_Home);
  type(">");
  EXPECT_EQ(log.bytes(), "line first one\r\n>line two\r\n");
  key(Qt::Key_End);
  key(Qt::Key_Backspace);
  key(Qt::Key_Delete);  // the break behind the line
  EXPECT_EQ(log.bytes(), "line first one\r\n>line tw");
  key(Qt::Key_Home, Qt::ControlModifier);
  key(Qt::Key_Delete);
  EXPECT_EQ(log.bytes(), "ine first one\r\n>line tw");
  key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(box.caret(), log.store().size());
}

TEST_F(ReceiveLogView, TypingBetweenBatchesIsMeasuredAgain) {
  log.SetText("");
  box.appendBatch(hexItems(repeat("A", 19)), true);  // 57 characters
  box.setFocus();
  key(Qt::Key_End, Qt::ControlModifier);
  type("xyz");  // 60
  box.appendBatch(hexItems({0x42}), true);
  EXPECT_EQ(log.bytes(), repeat("41,", 19) + "xyz\r\n42,");

  key(Qt::Key_End, Qt::ControlModifier);
  for (int i = 0; i < 4; ++i) key(Qt::Key_Backspace);  // "42," and the break
  box.appendBatch(hexItems({0x43}), true);
  EXPECT_EQ(log.bytes(), repeat("41,", 19) + "xyz\r\n43,");
}

TEST_F(ReceiveLogView, UndoAndRedoByKeys) {
  log.SetText("\r\n");
  box.appendBatch(hexItems({1, 2, 3}), true);
  box.setFocus();
  type("typed");
  const std::string typed = log.bytes();
  // Ctrl+A and Delete, then items arrive: Ctrl+Z brings the text back in front of them.
  key(Qt::Key_A, Qt::ControlModifier);
  key(Qt::Key_Delete);
  EXPECT_EQ(log.bytes(), "");
  box.appendBatch(hexItems({4}), true);
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(log.bytes(), typed + "04,");
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::string after;
  } steps[] = {
      {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "04,"},  // redo, as on Linux
      {Qt::Key_Z, Qt::ControlModifier, typed + "04,"},
      {Qt::Key_Y, Qt::ControlModifier, "04,"},  // redo, as on Windows
      {Qt::Key_Z, Qt::ControlModifier, typed + "04,"},
      // The typing, one step however many keys it took; the items stay.
      {Qt::Key_Z, Qt::ControlModifier, "01,02,03,\r\n04,"},
  };
  for (const auto& s : steps) {
    key(s.key, s.modifiers);
    EXPECT_EQ(log.bytes(), s.after);
  }
}

TEST_F(ReceiveLogView, TheContextMenuUndoesAndRedoes) {
  log.SetText("");
  box.appendBatch(charItems("abc"), true);
  box.setFocus();
  key(Qt::Key_A, Qt::ControlModifier);
  key(Qt::Key_Delete);
  const auto choose = [&](const QString& text) {
    bool enabled = false;
    QTimer::singleShot(0, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* action : menu->actions())
          if (action->text() == text) {
            enabled = action->isEnabled();
            if (enabled) action->trigger();
          }
        menu->close();
      }
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(10, 10),
                                box.viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(box.viewport(), &menuEvent);
    return enabled;
  };
  EXPECT_FALSE(choose(QStringLiteral("&Redo")));
  EXPECT_TRUE(choose(QStringLiteral("&Undo")));
  EXPECT_EQ(log.bytes(), "a,b,c,");
  EXPECT_TRUE(choose(QStringLiteral("&Redo")));
  EXPECT_EQ(log.bytes(), "");
}

TEST_F(ReceiveLogView, InputMethodCommitsText) {
  log.SetText("ab");
  box.setFocus();
  box.setCaret(1);
  QInputMethodEvent composing(QStringLiteral("пр"), {});
  QApplication::sendEvent(&box, &composing);
  EXPECT_EQ(log.bytes(), "ab");  // still composing
  QInputMethodEvent done;
  done.setCommitString(QStringLiteral("при"));
  QApplication::sendEvent(&box, &done);
  EXPECT_EQ(log.bytes(),
            "a\xEF\xF0\xE8"
            "b");
  EXPECT_EQ(box.caret(), 4);
  EXPECT_EQ(box.inputMethodQuery(Qt::ImCursorPosition).toInt(), 4);
  EXPECT_EQ(box.inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("aприb"));
}

// --- Selection and the clipboard ------------------------------------------------------------

TEST_F(ReceiveLogView, SelectionByKeysCopyCutPaste) {
  log.SetText("hello world\r\nhello again\r\n");
  box.setFocus();
  box.setCaret(0);
  for (int i = 0; i < 5; ++i) key(Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(box.selectedText(), QStringLiteral("hello"));
  key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
  // Down with Shift takes the line break and what lies below.
  key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(box.selectedText(), QStringLiteral("hello world\nhello"));
  key(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(log.bytes(), " again\r\n");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello world\nhello"));
  key(Qt::Key_End);
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(log.bytes(), " againhello world\r\nhello\r\n");
  // Select all and type: the text is replaced.
  key(Qt::Key_A, Qt::ControlModifier);
  type("new");
  EXPECT_EQ(log.bytes(), "new");
  // Left without Shift takes the caret to the selection's start.
  key(Qt::Key_A, Qt::ControlModifier);
  key(Qt::Key_Left);
  EXPECT_FALSE(box.hasSelection());
  EXPECT_EQ(box.caret(), 0);
}

TEST_F(ReceiveLogView, SelectionByMouse) {
  log.SetText("41,42,43,44,\r\nsecond line\r\n");
  box.setFocus();
  const QPoint start = box.caretRect().center();
  // Clicking at the text's left edge, top row: the caret goes to its start.
  QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, QPoint(5, start.y()));
  EXPECT_EQ(box.caret(), 0);
  // A double click selects a word: the two digits under it.
  box.setCaret(4);
  const QPoint onItem = box.caretRect().center() + QPoint(2, 0);
  QTest::mouseDClick(box.viewport(), Qt::LeftButton, {}, onItem);
  EXPECT_EQ(box.selectedText(), QStringLiteral("42"));
  // A drag from the first row to the second selects across the break.
  box.setCaret(0);
  const QPoint from = box.caretRect().center();
  box.setCaret(log.store().lineStart(1) + 6);
  const QPoint to = box.caretRect().center();
  QTest::mousePress(box.viewport(), Qt::LeftButton, {}, from);
  QMouseEvent move(QEvent::MouseMove, to, box.viewport()->mapToGlobal(to), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box.viewport(), &move);
  QTest::mouseRelease(box.viewport(), Qt::LeftButton, {}, to);
  EXPECT_EQ(box.selectedText(), QStringLiteral("41,42,43,44,\nsecond"));
  // Below the last row: the end of the text.
  QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, QPoint(20, box.viewport()->height() - 3));
  EXPECT_EQ(box.caret(), log.store().size());
}

TEST_F(ReceiveLogView, TheClipboardKeepsWhatWasCopiedWhateverHappensToTheLogLater) {
  // Typed text, received items of both kinds (control bytes among them) and line breaks; the
  // copy begins and ends inside items.
  const auto fill = [&] {
    log.SetText("typed \xCF\xF0\r\n");
    box.appendBatch(hexItems(repeat("\x01\xAB", 15)), true);
    box.appendBatch(charItems(std::string("a\x00\x0D\x0A\x7F\xFF", 6)), true);
  };
  const struct {
    const char* name;
    std::function<void()> change;
  } laterChanges[] = {
      {"more items", [&] { box.appendBatch(hexItems(repeat("\x55", 300)), true); }},
      {"typing over the copied stretch",
       [&] {
         box.setCaret(3);
         box.setCaret(20, true);
         box.insertText(QStringLiteral("new"));
       }},
      {"deleting it", [&] { log.remove(0, log.store().size() - 4); }},
      {"a clear", [&] { log.Clear(); }},
      {"a clear and a new log",
       [&] {
         log.Clear();
         box.appendBatch(charItems(repeat("z", 500)), true);
       }},
  };
  for (const auto& c : laterChanges) {
    fill();
    box.setCaret(4);
    box.setCaret(log.store().size() - 2, true);
    const QString copied = box.selectedText();
    ASSERT_TRUE(copied.contains(QChar(0x2400)) && copied.contains(u'\n') && copied.contains(u'я'));
    box.copy();
    c.change();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), copied) << c.name;
    // The same text as bytes, as a program at the other end of the clipboard asks for it.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")),
              copied.toUtf8())
        << c.name;
  }
}

TEST_F(ReceiveLogView, SelectingAndCopyingALongLogMakeNoTextUntilItIsAskedFor) {
  std::vector<log::LogItem> items(2'000'000);
  for (std::size_t i = 0; i < items.size(); ++i)
    items[i] = {static_cast<std::uint8_t>(i * 7), i % 500'000 < 250'000};
  box.appendBatch(items, true);
  box.setFocus();
  key(Qt::Key_A, Qt::ControlModifier);
  key(Qt::Key_C, Qt::ControlModifier);
  const LogClipData* clip = clipData();
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->textsMade(), 0);
  EXPECT_EQ(clip->excerpt().size(), log.store().size());
  // It shares the log's bytes: no copy of them, let alone of their text (two bytes a character).
  EXPECT_LE(clip->excerpt().memoryBytes(), log.store().memoryBytes());
  EXPECT_TRUE(clip->hasText());

  // The context menu asks whether there is text to paste without making it.
  bool pasteEnabled = false;
  QTimer::singleShot(0, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("&Paste")) pasteEnabled = action->isEnabled();
      menu->close();
    }
  });
  QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(10, 10),
                              box.viewport()->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(box.viewport(), &menuEvent);
  EXPECT_TRUE(pasteEnabled);
  EXPECT_EQ(clipData(), clip);
  EXPECT_EQ(clip->textsMade(), 0);

  // Asked for, it is made, whole.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), box.toPlainText());
  EXPECT_EQ(clip->textsMade(), 1);

  // Pasted into the log, it goes in from the log's own bytes, with no text made on the way.
  const std::string before = log.bytes();
  key(Qt::Key_End, Qt::ControlModifier);
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(clip->textsMade(), 1);
  EXPECT_EQ(log.bytes(), before + before);
  EXPECT_EQ(box.caret(), log.store().size());
}

TEST_F(ReceiveLogView, WhatAHandlerMeetsIsReportedOnceAndTheBoxGoesOn) {
  box.setErrorReport([&](const std::string& message) { reports.push_back(message); });
  log.SetText("abc");
  box.setFocus();
  box.setCaret(1);
  box.setCaret(2, true);
  const std::string noMemory = std::strerror(ENOMEM);
  // Ctrl+V, and Paste in the context menu, which runs the paste inside the menu's own loop.
  const std::function<void()> pastes[] = {
      [&] { key(Qt::Key_V, Qt::ControlModifier); },
      [&] {
        QTimer::singleShot(0, [] {
          if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
              if (action->text() == QStringLiteral("&Paste")) action->trigger();
            menu->close();
          }
        });
        QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(10, 10),
                                    box.viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(box.viewport(), &menuEvent);
      },
  };
  for (const auto& paste : pastes) {
    reports.clear();
    QGuiApplication::clipboard()->setMimeData(new UnobtainableText);
    paste();
    // Reported after the event, not inside it, and the selection is still there.
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(log.bytes(), "abc");
    EXPECT_EQ(box.selectedText(), QStringLiteral("b"));
    QApplication::processEvents();
    EXPECT_EQ(reports, std::vector<std::string>{noMemory});
  }
  // Two failures in one turn are one report.
  reports.clear();
  key(Qt::Key_V, Qt::ControlModifier);
  key(Qt::Key_V, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(reports.size(), 1u);
  // The box goes on.
  type("x");
  box.appendBatch(hexItems({0x41}), true);
  EXPECT_EQ(log.bytes(), "axc41,");
}

#ifndef _WIN32
// The process's address space, from /proc.
std::size_t addressSpaceBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

TEST_F(ReceiveLogView, AClipboardTextThatCannotBeMadeGivesNothingAndTheProgramGoesOn) {
  if (porttool::testing::kThreadSanitizer || porttool::testing::kAddressSanitizer)
    GTEST_SKIP() << "the sanitizers' allocators end the process instead of failing an allocation";
  box.setErrorReport([&](const std::string& message) { reports.push_back(message); });
  // 150 MB of text, 30 MB of log.
  std::vector<log::LogItem> items(25'000'000);
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = {static_cast<std::uint8_t>(i), true};
  box.appendBatch(items, true);
  items = {};
  box.selectAll();
  box.copy();
  const LogClipData* clip = clipData();
  ASSERT_NE(clip, nullptr);
  QString got = QStringLiteral("not asked");
  QByteArray gotBytes = "not asked";
  {
    // Room for the next 64 MB, and no more.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = addressSpaceBytes() + (64u << 20);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    got = QGuiApplication::clipboard()->text();
    gotBytes = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain"));
    ::setrlimit(RLIMIT_AS, &old);
  }
  EXPECT_TRUE(got.isEmpty());
  EXPECT_TRUE(gotBytes.isEmpty());
  EXPECT_EQ(clip->textsMade(), 0);
  QApplication::processEvents();
  EXPECT_EQ(reports, std::vector<std::string>{std::strerror(ENOMEM)});
  // The log and the box go on; a new copy can be had.
  box.appendBatch(hexItems({0x41}), true);
  log.SetText("abc");
  box.selectAll();
  box.copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("abc"));
}
#endif

// --- Following the newest data ------------------------------------------------------------------

TEST_F(ReceiveLogView, CaretAndSelectionMoveBehindTheNewText) {
  log.SetText("hello\r\n");
  box.setCaret(1);
  box.setCaret(4, true);
  ASSERT_TRUE(box.hasSelection());
  box.appendBatch(hexItems({0x41, 0x42}), true);
  EXPECT_FALSE(box.hasSelection());
  EXPECT_EQ(box.caret(), 11);  // "hello41,42," and in front of the break
  EXPECT_EQ(log.bytes(), "hello41,42,\r\n");
}

TEST_F(ReceiveLogView, ViewFollowsTheNewestData) {
  log.SetText("\r\n");
  box.verticalScrollBar()->setValue(0);
  for (int i = 0; i < 50; ++i) box.appendBatch(hexItems(repeat("\x55", 20)), true);
  QApplication::processEvents();
  EXPECT_GT(box.verticalScrollBar()->value(), 0);
  EXPECT_TRUE(box.caretInView());
  EXPECT_TRUE(box.viewport()->rect().contains(box.caretRect()));

  // Scrolled away by the operator, the next item brings the view back.
  box.verticalScrollBar()->setValue(0);
  QApplication::processEvents();
  ASSERT_FALSE(box.caretInView());
  box.appendBatch(hexItems({0x01}), true);
  QApplication::processEvents();
  EXPECT_TRUE(box.caretInView());
}

TEST_F(ReceiveLogView, FollowingLaterWaitsForFollowEnd) {
  log.SetText("typed\r\n");
  box.setCaret(0);
  box.verticalScrollBar()->setValue(0);
  for (int i = 0; i < 50; ++i) box.appendBatch(hexItems(repeat("\x55", 20)), false);
  QApplication::processEvents();
  // The text is there, the caret and view have not moved yet.
  EXPECT_GT(log.bytes().size(), 50u * 60);
  EXPECT_EQ(box.caret(), 0);
  EXPECT_EQ(box.verticalScrollBar()->value(), 0);
  box.followEnd();
  QApplication::processEvents();
  EXPECT_EQ(box.caret(), endOfLogText());
  EXPECT_TRUE(box.caretInView());
  // Nothing pending: a second call leaves an operator's caret alone, and so does one after a
  // clear that came in between.
  box.setCaret(0);
  box.followEnd();
  EXPECT_EQ(box.caret(), 0);
  box.appendBatch(hexItems({0x01}), false);
  log.Clear();
  box.followEnd();
  EXPECT_EQ(box.caret(), 0);
}

TEST_F(ReceiveLogView, ClearEmptiesTheLog) {
  log.SetText("\r\n");
  box.appendBatch(hexItems({1, 2, 3}), true);
  log.Clear();
  EXPECT_EQ(log.store().size(), 0);
  EXPECT_EQ(box.caret(), 0);
  EXPECT_EQ(box.toPlainText(), QString());
  log.Clear();  // already empty
  EXPECT_EQ(log.bytes(), "");
  box.appendBatch(hexItems({0x41}), true);
  EXPECT_EQ(log.bytes(), "41,");
  EXPECT_EQ(box.caret(), 3);
}

TEST_F(ReceiveLogView, EmptyBatchLeavesEverythingAlone) {
  log.SetText("abc\r\n");
  box.setCaret(0);
  box.appendBatch({}, true);
  EXPECT_EQ(log.bytes(), "abc\r\n");
  EXPECT_EQ(box.caret(), 0);
}

// Counts the paints a widget gets.
class PaintCount final : public QObject {
 public:
  explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Until every update asked for is painted (the scroll bar decides on its own once a turn is
// done, which may ask for one more).
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

TEST_F(ReceiveLogView, PaintingWaitsWhileAFloodIsDrainedBetweenFrames) {
  log.SetText("\r\n");
  settle();
  QScrollBar* bar = box.verticalScrollBar();
  const PaintCount text(box.viewport()), scroll(bar);
  box.setPainting(false);
  EXPECT_FALSE(box.viewport()->updatesEnabled());
  // Lines enough for a scroll bar: neither the text nor the bar paints, and the bar waits.
  box.appendBatch(hexItems(repeat("\x41", 20 * 100)), false);
  settle();
  EXPECT_EQ(text.paints, 0);
  EXPECT_EQ(scroll.paints, 0);
  EXPECT_EQ(bar->maximum(), 0);
  // The next frame shows them, with the bar.
  box.setPainting(true);
  box.followEnd();
  settle();
  EXPECT_TRUE(box.viewport()->updatesEnabled());
  EXPECT_GE(text.paints, 1);
  EXPECT_GE(scroll.paints, 1);
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_TRUE(box.caretInView());
}

// Whether a paint came after a page of new text: pages of rows at a time do, a row more doesn't,
// and a paint of the same rows keeps the answer; a clear or an edit above the rows shown leaves
// nothing to compare with.
TEST_F(ReceiveLogView, TellsWhenAPaintTurnedTheBoxOver) {
  log.SetText("\r\n");
  box.appendBatch(hexItems(repeat("\x41", 20 * 40)), true);
  settle();
  const auto step = [&](auto&& change) {
    change();
    settle();
    return box.turnedOver();
  };
  const auto many = [&] { box.appendBatch(hexItems(repeat("\x42", 20 * 40)), true); };
  const auto few = [&] { box.appendBatch(hexItems(repeat("\x43", 20)), true); };
  EXPECT_TRUE(step(many)) << "pages of new rows";
  EXPECT_TRUE(step([&] { box.viewport()->repaint(); })) << "the same rows again";
  EXPECT_FALSE(step(few)) << "a row more";
  EXPECT_TRUE(step(many)) << "pages again";
  EXPECT_FALSE(step([&] {
    log.Clear();
    many();
  })) << "after a clear";
  EXPECT_TRUE(step(many)) << "pages after the clear";
  EXPECT_FALSE(step([&] {
    box.setCaret(0);
    box.insertText(QStringLiteral("x"));
    few();
  })) << "after an edit above the rows shown";
}

TEST_F(ReceiveLogView, TheScrollBarRepaintsOnlyWhenItsHandleMoves) {
  QScrollBar* bar = box.verticalScrollBar();
  // A long log at its end: the handle is at its least length at the bottom.
  box.appendBatch(hexItems(repeat("\x41", 20 * 5000)), true);
  settle();
  const QImage before = bar->grab().toImage();
  const PaintCount text(box.viewport()), scroll(bar);
  // More lines arrive, a batch at a time, as a trickle brings them: the text shows each batch,
  // while the bar, which looks the same, is left as it is.
  for (int i = 0; i < 5; ++i) {
    const int maximum = bar->maximum();
    box.appendBatch(hexItems(repeat("\x42", 20 * 10)), true);
    settle();
    EXPECT_GT(bar->maximum(), maximum);
    EXPECT_EQ(bar->value(), bar->maximum());
  }
  EXPECT_GE(text.paints, 5);
  EXPECT_EQ(scroll.paints, 0);
  EXPECT_EQ(bar->grab().toImage(), before);
  // Where the handle does move, the bar shows it.
  bar->setValue(0);
  settle();
  EXPECT_GE(scroll.paints, 1);
  EXPECT_NE(bar->grab().toImage(), before);
  // And following the end again brings it back.
  box.appendBatch(hexItems({0x43}), true);
  settle();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(bar->grab().toImage(), before);
}

// What the window shows of a widget: its part of the window's backing store, as painted so far
// (the offscreen platform keeps it as an image), not a fresh rendering like grab().
QImage onScreen(QWidget* widget) {
  QWidget* window = widget->window();
  const QImage all = window->screen()->grabWindow(window->winId()).toImage();
  const QRect at(widget->mapTo(window, QPoint(0, 0)), widget->size());
  return all.copy(at).convertToFormat(QImage::Format_RGB32);
}

// Counts the paints of a widget that covered only part of it.
class PartPaints final : public QObject {
 public:
  explicit PartPaints(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }
  int part = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint &&
        static_cast<QPaintEvent*>(e)->region() != QRegion(widget_->rect()))
      ++part;
    return false;
  }

 private:
  QWidget* widget_;
};

TEST_F(ReceiveLogView, TheScrollBarRepaintsWhereItsHandleWasAndIs) {
  QScrollBar* bar = box.verticalScrollBar();
  log.SetText("\r\n");
  settle();
  const PartPaints parts(bar);
  // A log that grows from a page to many: the handle shrinks a little at each batch until it is
  // at its least length, and then moves with the value, as when the view is scrolled back.
  const auto same = [&](const char* what, int i) {
    settle();
    ASSERT_EQ(onScreen(bar), bar->grab().toImage().convertToFormat(QImage::Format_RGB32))
        << what << " " << i;
  };
  for (int i = 0; i < 40; ++i) {
    box.appendBatch(hexItems(repeat("\x41", 20 * 3)), true);
    same("append", i);
  }
  for (int i = 0; i < 10; ++i) {
    box.appendBatch(hexItems(repeat("\x42", 20 * 40)), true);
    same("pages", i);
  }
  const std::pair<int, const char*> scrolls[] = {{0, "top"},
                                                 {1, "a row down"},
                                                 {bar->maximum() / 2, "middle"},
                                                 {bar->maximum() - 1, "near the end"},
                                                 {bar->maximum(), "end"}};
  for (const auto& [value, what] : scrolls) {
    bar->setValue(value);
    same(what, value);
    // The next batch sets the bar again, which there moves nothing or the arrows' state.
    box.appendBatch(hexItems({0x43}), false);
    same(what, value);
  }
  box.appendBatch(hexItems({0x44}), true);
  same("followed", 0);
  // The bar was painted in parts, else nothing above was shown.
  EXPECT_GT(parts.part, 10);
}

// --- A long log -------------------------------------------------------------------------------

TEST_F(ReceiveLogView, ScrollsAnywhereInALongLog) {
  // 200,000 lines of received items.
  std::vector<log::LogItem> items(4'000'000);
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = {static_cast<std::uint8_t>(i), true};
  box.appendBatch(items, true);
  QScrollBar* bar = box.verticalScrollBar();
  EXPECT_EQ(log.store().lineCount(), 200'000);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_GT(bar->maximum(), 199'000);
  const QImage end = picture();
  bar->setValue(0);
  EXPECT_EQ(box.topLine(), 0);
  const QImage top = picture();
  EXPECT_NE(top, end);
  bar->setValue(123'456);
  EXPECT_EQ(box.topLine(), 123'456);
  // Clicking there puts the caret into that line.
  QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, QPoint(6, 8));
  EXPECT_EQ(log.store().lineOf(box.caret()), 123'456);
  // Ctrl+End goes back to the end, and the view with it.
  box.setFocus();
  key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(box.caretInView());
}

// A pasted line of 100,000 characters and ten short lines: the scroll bar counts rows, so it and
// the wheel go through every row of the long line, and Ctrl+Home and Ctrl+End reach both ends.
TEST_F(ReceiveLogView, ScrollsThroughALongWrappedLine) {
  QString text(100'000, QChar(u'x'));
  for (int i = 0; i < 10; ++i) text += QStringLiteral("\nshort line");
  box.insertText(text);
  QApplication::processEvents();
  QScrollBar* bar = box.verticalScrollBar();
  const auto rows = static_cast<int>(box.rowsOf(0).size());
  ASSERT_GT(rows, 1000);
  const int shown = bar->pageStep();
  EXPECT_EQ(bar->maximum() + shown, rows + 10);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(box.caretInView());

  box.setFocus();
  key(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(box.caret(), 0);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(box.topRow(), (RowSpot{0, 0}));
  const QImage top = picture();

  // One notch of the wheel: as many rows as the desktop scrolls, still inside the long line.
  const auto wheel = [&](int notches) {
    const QPointF at(20, 20);
    QWheelEvent event(at, box.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box.viewport(), &event);
  };
  const int step = QApplication::wheelScrollLines();
  wheel(1);
  EXPECT_EQ(bar->value(), step);
  EXPECT_EQ(box.topRow(), (RowSpot{0, step}));
  // The picture moved by those rows: the long line's rows all look alike, so look at the caret's
  // row, which went out of sight.
  EXPECT_FALSE(box.caretInView());
  // On to the end, a notch at a time, through every row of the long line.
  std::int64_t previous = step;
  int notches = 1;
  while (bar->value() < bar->maximum() && notches < 1000) {
    wheel(1);
    ++notches;
    const std::int64_t now = box.layout().rowNumber(box.topRow());
    ASSERT_EQ(now, std::min<std::int64_t>(previous + step, bar->maximum()));
    previous = now;
  }
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(box.topRow(), (RowSpot{0, rows + 10 - shown}));
  EXPECT_NE(picture(), top);  // the short lines in sight
  // And back up, a notch.
  wheel(-1);
  EXPECT_EQ(bar->value(), bar->maximum() - step);

  // Dragged to the middle of the long line.
  bar->setValue(rows / 2);
  EXPECT_EQ(box.topRow(), (RowSpot{0, rows / 2}));
  key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(box.caret(), log.store().size());
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(box.caretInView());
  EXPECT_TRUE(box.viewport()->rect().contains(box.caretRect()));
  key(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_TRUE(box.caretInView());
}

}  // namespace
}  // namespace porttool::logview
