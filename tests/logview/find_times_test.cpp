#include "logview/find_line.h"
#include "logview/log_view.h"

#include "support/rule_cases.h"

#include "text/code_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QTest>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace porttool::logview {
namespace {

using testing::charItems;
using testing::hexItems;
using Pos = LogView::Pos;

// The log's box as the window has it, shown offscreen, with a clock the test sets.
class FindAndTimes : public ::testing::Test {
 protected:
  FindAndTimes() : box(log, codePage) {
    log.setClock([this] { return now; });
    QFont font(QStringLiteral("Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    box.setFont(font);
    box.resize(497, 201);
    box.show();
    QApplication::processEvents();
  }

  void receive(std::int64_t at, const std::vector<log::LogItem>& items) {
    now = at;
    box.appendBatch(items, true);
  }
  void key(QWidget* to, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(to, k, modifiers);
  }
  FindLine& find() { return box.findLine(); }
  // Until the find line's search and count are done.
  void settle() {
    QElapsedTimer waited;
    waited.start();
    do {
      QApplication::processEvents();
    } while (find().busy() && waited.elapsed() < 10000);
    QApplication::processEvents();
  }
  void typeQuery(const QString& text) {
    find().field()->clear();
    QTest::keyClicks(find().field(), text);
    settle();
  }
  std::string selected() const { return box.selectedText().toStdString(); }

  std::int64_t now = 0;
  CodePage codePage;
  log::ReceiveLog log;
  LogView box;
};

TEST_F(FindAndTimes, CtrlFFindsAsOneTypesAndEscapeLeavesTheMatchSelected) {
  receive(1, hexItems("OK\r\nOK\r\n"));  // 4F,4B,0D,0A,4F,4B,0D,0A,
  box.setFocus();
  box.setCaret(0);
  key(&box, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(find().isVisible());
  EXPECT_TRUE(find().field()->hasFocus());
  const QSize size = box.size();
  typeQuery(QStringLiteral("0d,0a,"));
  EXPECT_EQ(box.size(), size);
  EXPECT_EQ(selected(), "0D,0A,");
  EXPECT_EQ(box.selectionStart(), 6);
  EXPECT_EQ(find().status(), QStringLiteral("1 of 2"));
  key(find().field(), Qt::Key_Return);
  settle();
  EXPECT_EQ(box.selectionStart(), 18);
  EXPECT_EQ(find().status(), QStringLiteral("2 of 2"));
  // Round past the end, with a notice, and back the other way.
  key(find().field(), Qt::Key_F3);
  settle();
  EXPECT_EQ(box.selectionStart(), 6);
  EXPECT_TRUE(find().status().startsWith(QStringLiteral("1 of 2")));
  EXPECT_TRUE(find().status().contains(QStringLiteral("passed the end")));
  key(find().field(), Qt::Key_Return, Qt::ShiftModifier);
  settle();
  EXPECT_EQ(box.selectionStart(), 18);
  EXPECT_TRUE(find().status().contains(QStringLiteral("passed the start")));
  key(find().field(), Qt::Key_Escape);
  EXPECT_FALSE(find().isVisible());
  EXPECT_TRUE(box.hasFocus());
  EXPECT_EQ(selected(), "0D,0A,");
  // The log is as it was.
  EXPECT_EQ(log.bytes(), "4F,4B,0D,0A,4F,4B,0D,0A,");
}

// In the window's own log box, with the longest status it shows, nothing of the find line is
// cut off or pushed out of sight.
TEST_F(FindAndTimes, EveryControlOfTheFindLineFitsTheLogBox) {
  receive(1, hexItems("OK\r\nOK\r\n"));
  key(&box, Qt::Key_F, Qt::ControlModifier);
  typeQuery(QStringLiteral("0d,0a,"));
  key(find().field(), Qt::Key_Return);
  settle();
  key(find().field(), Qt::Key_F3);  // round past the end: the notice
  settle();
  ASSERT_TRUE(find().status().contains(QStringLiteral("passed the end")));
  const QRect inside = find().rect();
  // Beside the scroll bar, not under it, and with room for all it holds.
  EXPECT_GE(find().geometry().left(), box.viewport()->geometry().left());
  EXPECT_LE(find().geometry().right(), box.viewport()->geometry().right());
  EXPECT_GE(find().width(), find().minimumSizeHint().width());
  for (QWidget* control : find().findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!control->isVisible()) continue;
    EXPECT_TRUE(inside.contains(control->geometry()))
        << control->metaObject()->className() << " " << control->accessibleName().toStdString();
    // Buttons, boxes and the field at least as wide as they need; the status may give way.
    if (qobject_cast<QLabel*>(control) == nullptr) {
      EXPECT_GE(control->width(), control->minimumSizeHint().width())
          << control->metaObject()->className() << " " << control->accessibleName().toStdString();
    }
  }
  // The whole notice stays at hand where the label has no room for it.
  auto* status = find().findChild<QLabel*>(QStringLiteral("findStatus"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->toolTip(), find().status());
}

TEST_F(FindAndTimes, QueriesByTextAndByBytes) {
  receive(1, charItems("OK"));
  box.appendBatch(hexItems("OK"), true);  // O,K,4F,4B,
  box.setFocus();
  box.findLine().open();
  const struct {
    int mode;
    bool matchCase;
    QString query;
    std::string first;
    QString status;
  } cases[] = {
      {0, false, QStringLiteral("o,k"), "O,K", QStringLiteral("1 of 1")},
      {0, true, QStringLiteral("o,k"), "", QStringLiteral("No match")},
      {0, false, QStringLiteral("4f,"), "4F,", QStringLiteral("1 of 1")},
      {1, false, QStringLiteral("OK"), "O,K,", QStringLiteral("1 of 2")},
      {1, false, QStringLiteral("$4F $4B"), "O,K,", QStringLiteral("1 of 2")},
      {1, false, QStringLiteral("75 79"), "K,4F,", QStringLiteral("1 of 1")},
      {1, false, QStringLiteral("ok"), "", QStringLiteral("No match")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.toStdString());
    box.setCaret(0);
    find().mode()->setCurrentIndex(c.mode);
    find().matchCase()->setChecked(c.matchCase);
    typeQuery(c.query);
    EXPECT_EQ(find().current().has_value(), !c.first.empty());
    if (!c.first.empty()) {
      EXPECT_EQ(selected(), c.first);
    }
    EXPECT_EQ(find().status(), c.status);
  }
}

TEST_F(FindAndTimes, NewTextIsCountedAndTheCurrentMatchStaysWhileTheLogGrows) {
  receive(1, charItems("xAx"));
  box.setFocus();
  box.setCaret(0);
  box.findLine().open();
  typeQuery(QStringLiteral("a,"));
  const std::optional<log::FindMatch> first = find().current();
  ASSERT_TRUE(first);
  EXPECT_EQ(find().status(), QStringLiteral("1 of 1"));
  for (int i = 0; i < 3; ++i) receive(2, charItems("yAy"));
  QElapsedTimer waited;
  waited.start();
  while (find().status() != QStringLiteral("1 of 4") && waited.elapsed() < 5000) {
    QTest::qWait(20);
    settle();
  }
  EXPECT_EQ(find().status(), QStringLiteral("1 of 4"));
  EXPECT_EQ(find().current(), first);
  // A query with no match yet finds the first one that arrives.
  typeQuery(QStringLiteral("z,"));
  EXPECT_EQ(find().status(), QStringLiteral("No match"));
  receive(3, charItems("z"));
  waited.restart();
  while (!find().current() && waited.elapsed() < 5000) {
    QTest::qWait(20);
    settle();
  }
  ASSERT_TRUE(find().current());
  EXPECT_EQ(selected(), "z,");
}

TEST_F(FindAndTimes, MatchesInSightAreHighlightedTheCurrentOneMore) {
  receive(1, charItems("aXbXc"));
  box.setFocus();
  box.setCaret(0);
  box.findLine().open();
  typeQuery(QStringLiteral("X"));
  box.setFocus();  // so that the selection is drawn as the box's own
  const QImage with = box.viewport()->grab().toImage();
  find().field()->clear();
  settle();
  const QImage without = box.viewport()->grab().toImage();
  EXPECT_NE(with, without);
}

std::int64_t at(const char* local) {
  return QDateTime::fromString(QString::fromLatin1(local),
                               QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
      .toMSecsSinceEpoch();
}

// Where received items go behind a typed line that wraps depends on its last row as the text
// shows it; the times column, which narrows the rows on screen, must not move them.
TEST_F(FindAndTimes, ShowingTimesLeavesTheLineRuleAsItIs) {
  for (const int typed : {10, 90, 130, 170, 250, 400}) {
    SCOPED_TRACE(typed);
    std::string texts[2];
    for (const bool times : {false, true}) {
      box.setShowTimes(times);
      log.SetText(std::string(static_cast<std::size_t>(typed), 'w') + " word");
      receive(1, hexItems(std::string(40, 'A')));
      texts[times] = log.bytes();
    }
    EXPECT_EQ(texts[true], texts[false]);
  }
  box.setShowTimes(false);
}

TEST_F(FindAndTimes, RowsShowTheTimeOfTheirFirstReceivedByte) {
  log.SetText("");
  receive(at("2027-01-02 10:00:00.125"), hexItems(std::string(25, 'a')));  // a line and a bit
  receive(at("2027-01-02 10:00:01.500"), charItems("b"));
  box.insertText(QStringLiteral("\ntyped\n"));
  receive(at("2027-01-03 00:00:00.001"), charItems("c"));
  const std::string saved = log.bytes();
  const QString copied = box.toPlainText();
  box.setShowTimes(true);
  const std::vector<LogView::ShownRow> rows = box.shownRows();
  // Each row's label as the column draws it, by where the row begins.
  std::map<Pos, QString> labels;
  std::optional<std::int64_t> above;
  for (const LogView::ShownRow& row : rows) {
    const std::optional<std::int64_t> time =
        log.arrivalIn(row.from, std::max(row.to, row.from + 1));
    labels[row.from] = time ? box.timeLabel(*time, above) : QString();
    if (time) above = time;
  }
  const log::LogStore& store = log.store();
  ASSERT_EQ(store.lineCount(), 4);
  EXPECT_EQ(labels[0], QStringLiteral("2027-01-02 10:00:00.125"));
  // The line's second row and the next line came in the same batch.
  EXPECT_EQ(labels[store.lineStart(1)], QStringLiteral("10:00:00.125"));
  // "typed" and then the item behind it: the row's first received byte is the item's.
  EXPECT_EQ(labels[store.lineStart(2)], QStringLiteral("2027-01-03 00:00:00.001"));
  // The empty row behind the final break has none.
  EXPECT_EQ(labels[store.lineStart(3)], QString());
  for (const LogView::ShownRow& row : rows)
    if (row.from > 0 && row.from < store.lineStart(1)) {
      EXPECT_EQ(labels[row.from], QStringLiteral("10:00:00.125"));
    }
  // Shown beside the text, never part of it.
  EXPECT_EQ(log.bytes(), saved);
  EXPECT_EQ(box.toPlainText(), copied);
  box.setShowTimes(false);
  EXPECT_EQ(log.bytes(), saved);
}

// The column as it is drawn: a row's strip shows its label, the same label the same way, a
// typed row's strip nothing; a new palette draws them anew.
TEST_F(FindAndTimes, TheTimeColumnDrawsEachRowsLabel) {
  log.SetText("");
  receive(at("2027-01-02 10:00:00.125"), hexItems(std::string(45, 'a')));  // two lines and a bit
  box.insertText(QStringLiteral("\ntyped\n"));
  receive(at("2027-01-02 10:00:01.500"), charItems("b"));
  box.setShowTimes(true);
  const auto strips = [&] {
    const QImage shot = box.viewport()->grab().toImage();
    const double ratio = shot.devicePixelRatio();
    std::vector<std::pair<QString, QImage>> out;
    std::optional<std::int64_t> above;
    for (const LogView::ShownRow& row : box.shownRows()) {
      const std::optional<std::int64_t> time =
          log.arrivalIn(row.from, std::max(row.to, row.from + 1));
      const QRect strip(0, row.y, box.textLeft() - LogView::kTextMargin / 2,
                        QFontMetrics(box.font()).height());
      out.emplace_back(time ? box.timeLabel(*time, above) : QString(),
                       shot.copy(QRect(strip.topLeft() * ratio, strip.size() * ratio)));
      if (time) above = time;
    }
    return out;
  };
  const auto uniform = [](const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) != image.pixel(0, 0)) return false;
    return true;
  };
  const auto drawn = strips();
  const auto rowOf = [&](const QString& label) {
    for (std::size_t i = 0; i < drawn.size(); ++i)
      if (drawn[i].first == label) return i;
    ADD_FAILURE() << "no row shows " << label.toStdString();
    return std::size_t{0};
  };
  EXPECT_EQ(rowOf(QStringLiteral("2027-01-02 10:00:00.125")), 0u);
  rowOf(QStringLiteral("10:00:00.125"));
  rowOf(QStringLiteral("10:00:01.500"));
  const std::size_t typed = rowOf(QString());
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(uniform(drawn[i].second), drawn[i].first.isEmpty());
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_EQ(drawn[i].second == drawn[j].second, drawn[i].first == drawn[j].first) << j;
  }
  QPalette palette = box.palette();
  palette.setColor(QPalette::PlaceholderText, Qt::red);
  box.setPalette(palette);
  const auto redrawn = strips();
  ASSERT_EQ(redrawn.size(), drawn.size());
  EXPECT_NE(redrawn[0].second, drawn[0].second);
  EXPECT_EQ(redrawn[typed].second, drawn[typed].second);
  box.setShowTimes(false);
}

TEST_F(FindAndTimes, GoToTimeLandsOnTheFirstRowReceivedThen) {
  log.SetText("");
  receive(at("2027-01-02 10:00:00.000"), charItems(std::string(30, 'a')));  // line 0
  receive(at("2027-01-02 10:00:05.000"), charItems(std::string(30, 'b')));  // line 1
  receive(at("2027-01-02 10:00:09.000"), charItems("c"));                   // line 2
  const log::LogStore& store = log.store();
  const struct {
    const char* typed;
    Pos caret;
  } cases[] = {
      {"2027-01-02 09:00:00.000", 0},    // before the first row
      {"10:00:04", store.lineStart(1)},  // a time alone, that day
      {"2027-01-02 10:00:05.000", store.lineStart(1)},
      {"10:00:06.5", store.lineStart(2)},
      {"2027-01-02 11:00:00", store.size()},  // after the last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::optional<std::int64_t> time =
        parseGoToTime(QString::fromLatin1(c.typed), log.arrivalIn(0, store.size()));
    ASSERT_TRUE(time);
    box.goToTime(*time);
    EXPECT_EQ(box.caret(), c.caret);
  }
  EXPECT_FALSE(parseGoToTime(QStringLiteral("soon"), std::nullopt));
}

}  // namespace
}  // namespace porttool::logview
