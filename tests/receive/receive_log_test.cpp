#include "receive/receive_log.h"

#include "rule_cases.h"
#include "support/pseudo_terminal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <random>

namespace porttool::receive {
namespace {

using porttool::testing::hexBytes;
using testing::charItems;
using testing::hexItems;
using testing::repeat;
using testing::RuleCase;

// The receive log's box as the window has it: 497 x 201 pixels, the desktop's sans-serif at
// 8 points, shown (offscreen) so that it lays its text out at its real width.
class ReceiveLogWidget : public ::testing::Test {
 protected:
  ReceiveLogWidget() : log(box, codePage) {
    QFont font(QStringLiteral("Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    box.setFont(font);
    box.resize(497, 201);
    box.show();
    QApplication::processEvents();
  }

  // Where the caret must stand after an append: behind the new text, which is in front of the
  // final break when there is one.
  int endOfLogText() const {
    const QTextDocument* doc = box.document();
    const int end = doc->characterCount() - 1;
    const bool finalBreak = doc->blockCount() > 1 && doc->lastBlock().length() == 1;
    return finalBreak ? end - 1 : end;
  }

  void appendOneByOne(const std::vector<LogItem>& items) {
    for (const LogItem& item : items) log.AppendToLog(std::span(&item, 1));
  }

  // The shown rows of the block holding the last line.
  QTextLayout* lastLineLayout() {
    QTextDocument* doc = box.document();
    QTextBlock block = doc->lastBlock();
    if (block.length() == 1 && doc->blockCount() > 1) block = block.previous();
    doc->documentLayout()->blockBoundingRect(block);
    return block.layout();
  }

  CodePage codePage;
  QPlainTextEdit box;
  ReceiveLog log;
};

// --- The rule's cases through the box ---------------------------------------------------------

class ReceiveLogWidgetCases : public ReceiveLogWidget,
                              public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ReceiveLogWidgetCases, AsOneBatch) {
  const RuleCase& c = GetParam();
  log.SetText(c.before);
  ASSERT_EQ(hexBytes(log.bytes()), hexBytes(c.before));
  log.AppendToLog(c.items);
  EXPECT_EQ(hexBytes(log.bytes()), hexBytes(c.after));
  if (!c.items.empty()) {
    EXPECT_EQ(box.textCursor().position(), endOfLogText());
  }
}

TEST_P(ReceiveLogWidgetCases, ItemByItem) {
  const RuleCase& c = GetParam();
  log.SetText(c.before);
  appendOneByOne(c.items);
  EXPECT_EQ(hexBytes(log.bytes()), hexBytes(c.after));
  if (!c.items.empty()) {
    EXPECT_EQ(box.textCursor().position(), endOfLogText());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveLogWidgetCases, ::testing::ValuesIn(testing::ruleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The tail as the box shows it -------------------------------------------------------------

TEST_F(ReceiveLogWidget, TailOfTexts) {
  const struct {
    const char* bytes;
    LogTail tail;
  } cases[] = {
      {"", {0, 0, false}},       {"\r\n", {1, 0, true}},        {"abc", {1, 3, false}},
      {"abc\r\n", {1, 3, true}}, {"abc\r\n\r\n", {2, 0, true}}, {"abc\r\nde", {2, 2, false}},
      {"ab\r", {1, 3, false}},  // a lone CR is a character of its line
  };
  for (const auto& c : cases) {
    log.SetText(c.bytes);
    EXPECT_EQ(log.tail(), c.tail) << hexBytes(c.bytes);
  }
}

TEST_F(ReceiveLogWidget, WrappedLineIsMeasuredByItsLastShownRow) {
  // 150 wide letters without a blank are far more than one row of the box holds.
  const std::string typed = repeat("W", 150);
  log.SetText(typed);
  QTextLayout* layout = lastLineLayout();
  ASSERT_GT(layout->lineCount(), 1) << "the line should wrap in a 497-pixel box";
  const QTextLine lastRow = layout->lineAt(layout->lineCount() - 1);
  ASSERT_LT(lastRow.textLength(), 60);
  EXPECT_EQ(log.tail(), (LogTail{1, lastRow.textLength(), false}));

  // The line holds 150 characters, but its last row is short, so the item joins it.
  log.AppendToLog(hexItems({0x41}));
  EXPECT_EQ(log.bytes(), typed + "41,");
}

TEST_F(ReceiveLogWidget, WrappedLineBeforeTheFinalBreak) {
  const std::string typed = repeat("W", 150);
  log.SetText(typed + "\r\n");
  log.AppendToLog(hexItems({0x41, 0x42}));
  EXPECT_EQ(log.bytes(), typed + "41,42,\r\n");
}

TEST_F(ReceiveLogWidget, EnterWithShiftTypesAnOrdinaryLineBreak) {
  // As with Enter, a break typed at the end does not make the next item begin a new line.
  log.SetText("abc");
  box.setFocus();
  box.moveCursor(QTextCursor::End);
  QTest::keyClick(&box, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(log.bytes(), "abc\r\n");
  log.AppendToLog(hexItems({0x41}));
  EXPECT_EQ(log.bytes(), "abc41,\r\n");
}

TEST_F(ReceiveLogWidget, LineSeparatorStartsAShownRow) {
  // A pasted line separator stays inside its block; the box shows a new row behind it, and the
  // saved file a line break.
  box.setPlainText(QString(60, u'7') + QChar(QChar::LineSeparator) + QStringLiteral("x"));
  EXPECT_EQ(log.tail(), (LogTail{1, 1, false}));
  log.AppendToLog(hexItems({0x41}));
  EXPECT_EQ(log.bytes(), repeat("7", 60) + "\r\nx41,");
}

// --- Received bytes as characters --------------------------------------------------------------

TEST_F(ReceiveLogWidget, ControlBytesShowAsPicturesAndSaveAsBytes) {
  log.SetText("\r\n");
  log.AppendToLog(charItems(std::string("\x00\x0A\x0D\xFF\x09\x7F", 6)));
  EXPECT_EQ(box.document()->toRawText(),
            QString::fromUtf16(u"\u2400,\u240A,\u240D,я,\u2409,\u2421,\u2029"));
  // No received byte made a line break.
  EXPECT_EQ(box.document()->blockCount(), 2);
  EXPECT_EQ(hexBytes(log.bytes()), "00 2C 0A 2C 0D 2C FF 2C 09 2C 7F 2C 0D 0A");
}

TEST_F(ReceiveLogWidget, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  log.SetText("");
  log.AppendToLog(charItems(all));
  std::string expected;
  for (int b = 0; b < 256; ++b) {
    if (b > 0 && b % 30 == 0) expected += "\r\n";
    expected += static_cast<char>(b);
    expected += ',';
  }
  EXPECT_EQ(hexBytes(log.bytes()), hexBytes(expected));

  // And every byte as text set directly, CR LF pairs aside.
  log.SetText(all + "\r\n" + all);
  EXPECT_EQ(hexBytes(log.bytes()), hexBytes(all + "\r\n" + all));
}

TEST_F(ReceiveLogWidget, SavedTextOfTypedCharacters) {
  const struct {
    QString text;
    std::string bytes;
  } cases[] = {
      {QStringLiteral("abc"), "abc"},
      {QString::fromUtf16(u"\u00A0"), "\xA0"},  // a no-break space stays one (1251: A0)
      {QString::fromUtf16(u"Прием"), "\xCF\xF0\xE8\xE5\xEC"},
      {QString::fromUtf16(u"a\tb"), "a\tb"},         // a typed TAB is the byte 9
      {QString::fromUtf16(u"日本"), "??"},           // not in the code page
      {QString::fromUtf16(u"x\U0001F600y"), "x?y"},  // one character, though two UTF-16 units
      {QString::fromUtf16(u"a\nb\n"), "a\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    box.setPlainText(c.text);
    EXPECT_EQ(hexBytes(log.bytes()), hexBytes(c.bytes)) << c.text.toStdString();
  }
}

// --- Batches through the box -----------------------------------------------------------------

TEST_F(ReceiveLogWidget, BatchEqualsItemByItemForRandomStreams) {
  std::mt19937 rng(4242);
  const char* starts[] = {"", "\r\n", "\r\n\r\n", "abc", "abc\r\n", "ab cd ef\r\n\r\n"};
  for (int round = 0; round < 60; ++round) {
    const std::string start = starts[round % std::size(starts)];
    std::vector<LogItem> items(std::uniform_int_distribution<int>(1, 300)(rng));
    std::bernoulli_distribution hex(round % 3 == 0 ? 0.5 : round % 3 == 1 ? 0.02 : 0.98);
    for (LogItem& item : items)
      item = {static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng)), hex(rng)};

    log.SetText(start);
    appendOneByOne(items);
    const std::string single = log.bytes();

    log.SetText(start);
    log.AppendToLog(items);
    ASSERT_EQ(hexBytes(log.bytes()), hexBytes(single)) << "round " << round;

    // Split anywhere, with the event loop running between the parts.
    log.SetText(start);
    std::span<const LogItem> rest(items);
    while (!rest.empty()) {
      const std::size_t n = std::uniform_int_distribution<std::size_t>(1, rest.size())(rng);
      log.AppendToLog(rest.first(n));
      QApplication::processEvents();
      rest = rest.subspan(n);
    }
    ASSERT_EQ(hexBytes(log.bytes()), hexBytes(single)) << "round " << round;
  }
}

TEST_F(ReceiveLogWidget, WideCharactersStillMakeThirtyItemsToALine) {
  // Thirty per-mille signs are wider than the box, so the box wraps the row; the line still
  // ends at 60 characters, in one batch or item by item.
  const std::vector<LogItem> items = charItems(repeat("\x89", 31));
  log.SetText("\r\n");
  log.AppendToLog(items);
  const std::string expected = repeat("\x89,", 30) + "\r\n\x89,\r\n";
  EXPECT_EQ(hexBytes(log.bytes()), hexBytes(expected));
  log.SetText("\r\n");
  appendOneByOne(items);
  EXPECT_EQ(hexBytes(log.bytes()), hexBytes(expected));
}

// --- The operator's editing --------------------------------------------------------------------

TEST_F(ReceiveLogWidget, TypedLinesTakePart) {
  const struct {
    const char* name;
    std::vector<int> keys;  // characters, or Qt::Key_Return
    std::string after;
  } cases[] = {
      {"no Enter", {'a', 'b', 'c'}, "abc41,"},
      {"Enter", {'a', 'b', 'c', Qt::Key_Return}, "abc41,\r\n"},
      {"Enter twice", {'a', 'b', 'c', Qt::Key_Return, Qt::Key_Return}, "abc\r\n41,\r\n"},
  };
  for (const auto& c : cases) {
    log.Clear();
    box.setFocus();
    for (int key : c.keys) {
      if (key == Qt::Key_Return)
        QTest::keyClick(&box, Qt::Key_Return);
      else
        QTest::keyClicks(&box, QString(QChar(key)));
    }
    log.AppendToLog(hexItems({0x41}));
    EXPECT_EQ(hexBytes(log.bytes()), hexBytes(c.after)) << c.name;
  }
}

TEST_F(ReceiveLogWidget, TypingBetweenBatchesIsMeasuredAgain) {
  log.SetText("");
  log.AppendToLog(hexItems(repeat("A", 19)));  // 57 characters
  box.moveCursor(QTextCursor::End);
  QTest::keyClicks(&box, QStringLiteral("xyz"));  // 60
  log.AppendToLog(hexItems({0x42}));
  EXPECT_EQ(log.bytes(), repeat("41,", 19) + "xyz\r\n42,");

  box.moveCursor(QTextCursor::End);
  QTest::keyClick(&box, Qt::Key_Backspace);
  QTest::keyClick(&box, Qt::Key_Backspace);
  QTest::keyClick(&box, Qt::Key_Backspace);
  QTest::keyClick(&box, Qt::Key_Backspace);  // "42," and the break: the line of 60 is last again
  log.AppendToLog(hexItems({0x43}));
  EXPECT_EQ(log.bytes(), repeat("41,", 19) + "xyz\r\n43,");
}

TEST_F(ReceiveLogWidget, CaretAndSelectionMoveBehindTheNewText) {
  log.SetText("hello\r\n");
  QTextCursor selection(box.document());
  selection.setPosition(1);
  selection.setPosition(4, QTextCursor::KeepAnchor);
  box.setTextCursor(selection);
  log.AppendToLog(hexItems({0x41, 0x42}));
  EXPECT_FALSE(box.textCursor().hasSelection());
  EXPECT_EQ(box.textCursor().position(), 11);  // "hello41,42," and in front of the break
  EXPECT_EQ(log.bytes(), "hello41,42,\r\n");
}

TEST_F(ReceiveLogWidget, ViewFollowsTheNewestData) {
  log.SetText("\r\n");
  box.verticalScrollBar()->setValue(0);
  for (int i = 0; i < 50; ++i) log.AppendToLog(hexItems(repeat("\x55", 20)));
  QApplication::processEvents();
  EXPECT_GT(box.verticalScrollBar()->value(), 0);
  EXPECT_TRUE(box.viewport()->rect().contains(box.cursorRect()));

  // Scrolled away by the operator, the next item brings the view back.
  box.verticalScrollBar()->setValue(0);
  QApplication::processEvents();
  ASSERT_FALSE(box.viewport()->rect().contains(box.cursorRect()));
  log.AppendToLog(hexItems({0x01}));
  QApplication::processEvents();
  EXPECT_TRUE(box.viewport()->rect().contains(box.cursorRect()));
}

TEST_F(ReceiveLogWidget, FollowingLaterWaitsForFollowEnd) {
  log.SetText("typed\r\n");
  box.moveCursor(QTextCursor::Start);
  box.verticalScrollBar()->setValue(0);
  for (int i = 0; i < 50; ++i)
    log.AppendToLog(hexItems(repeat("\x55", 20)), ReceiveLog::Follow::Later);
  QApplication::processEvents();
  // The text is there, the caret and view have not moved yet.
  EXPECT_GT(log.bytes().size(), 50u * 60);
  EXPECT_EQ(box.textCursor().position(), 0);
  EXPECT_EQ(box.verticalScrollBar()->value(), 0);
  log.FollowEnd();
  QApplication::processEvents();
  EXPECT_EQ(box.textCursor().position(), endOfLogText());
  EXPECT_TRUE(box.viewport()->rect().contains(box.cursorRect()));
  // Nothing pending: a second call leaves an operator's caret alone, and so does one after a
  // clear that came in between.
  box.moveCursor(QTextCursor::Start);
  log.FollowEnd();
  EXPECT_EQ(box.textCursor().position(), 0);
  log.AppendToLog(hexItems({0x01}), ReceiveLog::Follow::Later);
  log.Clear();
  log.FollowEnd();
  EXPECT_EQ(box.textCursor().position(), 0);
}

TEST_F(ReceiveLogWidget, ClearEmptiesTheLog) {
  log.SetText("\r\n");
  log.AppendToLog(hexItems({1, 2, 3}));
  log.Clear();
  EXPECT_TRUE(box.document()->isEmpty());
  EXPECT_EQ(log.bytes(), "");
  log.Clear();  // already empty
  EXPECT_EQ(log.bytes(), "");
  log.AppendToLog(hexItems({0x41}));
  EXPECT_EQ(log.bytes(), "41,");
}

TEST_F(ReceiveLogWidget, EmptyBatchLeavesEverythingAlone) {
  log.SetText("abc\r\n");
  box.moveCursor(QTextCursor::Start);
  log.AppendToLog({});
  EXPECT_EQ(log.bytes(), "abc\r\n");
  EXPECT_EQ(box.textCursor().position(), 0);
}

TEST_F(ReceiveLogWidget, TheBoxKeepsNoUndoHistory) {
  log.SetText("\r\n");
  for (int i = 0; i < 100; ++i) log.AppendToLog(hexItems({i}));
  box.moveCursor(QTextCursor::End);
  QTest::keyClicks(&box, QStringLiteral("typed"));
  EXPECT_EQ(box.document()->availableUndoSteps(), 0);
  EXPECT_FALSE(box.isReadOnly());
  EXPECT_EQ(box.lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

}  // namespace
}  // namespace porttool::receive
