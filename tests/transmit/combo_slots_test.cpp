#include "transmit/combo_slots.h"

#include "base/error.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace porttool::transmit {
namespace {

QStringList rowsOf(const QComboBox& box) {
  QStringList rows;
  for (int r = 0; r < box.count(); ++r) rows << box.itemText(r);
  return rows;
}

// Texts of many thousand characters compared, told apart by their lengths and first difference.
::testing::AssertionResult sameText(const QString& actual, const QString& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  qsizetype at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " characters, expected "
                                       << expected.size() << ", first difference at " << at;
}

void fill(RecentSlots& recent) {
  for (int r = 0; r < recent.count(); ++r) recent.replaceSlot(r, QString("r%1").arg(r));
}

TEST(TransmitComboSlots, ConstructionReplacesRows) {
  QComboBox box;
  box.addItems({"old", "rows"});
  box.setCurrentIndex(1);
  ComboSlots recent(box, kCharacterSlots);
  EXPECT_TRUE(box.isEditable());
  EXPECT_EQ(box.insertPolicy(), QComboBox::NoInsert);
  EXPECT_EQ(box.count(), kCharacterSlots);
  EXPECT_EQ(rowsOf(box), QStringList(kCharacterSlots, QString()));
  EXPECT_EQ(box.currentIndex(), -1);
  EXPECT_EQ(box.lineEdit()->text(), QString());
  // The popup shows the box's own rows: there is no second list.
  EXPECT_EQ(box.view()->model(), box.model());
}

TEST(TransmitComboSlots, ReplacingSelectedRowKeepsEditText) {
  QComboBox box;
  ComboSlots recent(box, 5);
  fill(recent);
  for (const QString& edit : {QString("r2"), QString("typed over")}) {
    recent.setSelected(2);
    box.lineEdit()->setText(edit);
    recent.replaceSlot(2, "new");
    EXPECT_EQ(box.currentIndex(), -1) << edit.toStdString();
    EXPECT_EQ(box.lineEdit()->text(), edit);
    EXPECT_EQ(box.itemText(2), "new");
    recent.replaceSlot(2, "r2");
  }
}

TEST(TransmitComboSlots, SelectionFollowsBox) {
  QComboBox box;
  ComboSlots recent(box, 5);
  fill(recent);
  recent.setSelected(4);
  EXPECT_EQ(box.currentIndex(), 4);
  EXPECT_EQ(box.currentText(), "r4");
  // The operator picking a row is what the recent report.
  box.setCurrentIndex(1);
  EXPECT_EQ(recent.selected(), 1);
  EXPECT_EQ(recent.editText(), "r1");
  // The operator typing changes the edit text, never a row.
  QTest::keyClicks(box.lineEdit(), "zz");
  EXPECT_EQ(recent.editText(), "r1zz");
  EXPECT_EQ(rowsOf(box), QStringList({"r0", "r1", "r2", "r3", "r4"}));
  recent.setSelected(-1);
  EXPECT_EQ(box.currentIndex(), -1);
  EXPECT_EQ(box.lineEdit()->text(), "r1zz");
}

// Qt rewrites the line edit when a row above the current one goes; the recent undo that.
TEST(TransmitComboSlots, RemovingRowAboveKeepsTypedText) {
  QComboBox box;
  ComboSlots recent(box, 5);
  fill(recent);
  recent.setSelected(3);
  recent.setEditText("typed");
  recent.removeSlot(0);
  EXPECT_EQ(box.currentIndex(), 2);
  EXPECT_EQ(box.lineEdit()->text(), "typed");
  recent.insertTop("top");
  EXPECT_EQ(box.currentIndex(), 3);
  EXPECT_EQ(box.lineEdit()->text(), "typed");
}

TEST(TransmitComboSlots, EnterAddsNoRow) {
  QComboBox box;
  ComboSlots recent(box, kNumberSlots);
  fill(recent);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  box.lineEdit()->setFocus();
  box.lineEdit()->clear();
  QTest::keyClicks(box.lineEdit(), "1 2 3");
  QTest::keyClick(box.lineEdit(), Qt::Key_Return);
  QTest::keyClick(box.lineEdit(), Qt::Key_Enter);
  EXPECT_EQ(box.count(), kNumberSlots);
  EXPECT_EQ(box.findText("1 2 3"), -1);
  EXPECT_EQ(recent.editText(), "1 2 3");
}

// A line break or other control character that reaches the line shows as its picture, so no
// slot ever holds a raw one; the cursor stays where the text put it.
TEST(TransmitComboSlots, ControlCharactersInTheLineShowAsTheirPictures) {
  QComboBox box;
  ComboSlots recent(box, kCharacterSlots);
  recent.setEditText("ATZ\r\nATI");
  EXPECT_EQ(recent.editText(), QString::fromUtf8("ATZ\u240D\u240AATI"));
  box.lineEdit()->setText(QString("a") + QChar(0) + "b");
  EXPECT_EQ(recent.editText(), QString::fromUtf8("a\u2400b"));
  box.lineEdit()->setCursorPosition(1);
  box.lineEdit()->insert("\t\x7F");
  EXPECT_EQ(recent.editText(), QString::fromUtf8("a\u2409\u2421\u2400b"));
  EXPECT_EQ(box.lineEdit()->cursorPosition(), 3);
  // Pictures typed or pasted as such stay as they are.
  box.lineEdit()->setText(QString::fromUtf8("\u240D"));
  EXPECT_EQ(recent.editText(), QString::fromUtf8("\u240D"));
}

TEST(TransmitComboSlots, RefusedInsert) {
  QComboBox box;
  ComboSlots recent(box, kCharacterSlots);
  fill(recent);
  recent.setSelected(29);
  recent.setEditText("X");
  const QStringList before = rowsOf(box);
  box.setMaxCount(kCharacterSlots);

  try {
    recent.insertTop("X");
    FAIL() << "insert at the maximum did not throw";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Unable to insert a line");
  }
  EXPECT_EQ(rowsOf(box), before);

  // The character policy then stops with every slot as it was.
  EXPECT_THROW(AddRecentChar(recent, "X"), Error);
  EXPECT_EQ(rowsOf(box), before);
  EXPECT_EQ(box.count(), kCharacterSlots);
  EXPECT_EQ(recent.selected(), 29);
  EXPECT_EQ(recent.editText(), "X");

  // A present line needs no insert.
  EXPECT_NO_THROW(AddRecentChar(recent, "r5"));
  // The number policy never inserts.
  ComboSlots nums(box, kCharacterSlots);
  EXPECT_NO_THROW(AddRecentNum(nums, "X"));
  EXPECT_EQ(box.itemText(0), "X");
}

// Whatever the box signals while a policy runs, the rows end as the policy says.
TEST(TransmitComboSlots, SignalsDuringUpdates) {
  QComboBox box;
  ComboSlots recent(box, kNumberSlots);
  QSignalSpy index(&box, &QComboBox::currentIndexChanged);
  QSignalSpy edit(&box, &QComboBox::editTextChanged);
  AddRecentNum(recent, "1");
  AddRecentNum(recent, "2");
  AddRecentNum(recent, "1");
  EXPECT_EQ(rowsOf(box).mid(0, 3), QStringList({"1", "2", QString()}));
  EXPECT_EQ(box.currentIndex(), 0);
  EXPECT_EQ(box.currentText(), "1");
  EXPECT_GT(index.count(), 0);
  ASSERT_GT(edit.count(), 0);
  EXPECT_EQ(edit.last().at(0).toString(), "1");
}

// A text too long for the screen is kept whole where it counts (the slot, the edit text that is
// sent) while the row and the line show only its start.
class TransmitComboLongText : public ::testing::Test {
 protected:
  TransmitComboLongText() : recent(box, 5) { fill(recent); }
  QString shownOf(const QString& text) const { return ComboSlots::shownText(text); }
  QLineEdit& line() { return *box.lineEdit(); }

  const QString longText = QString(100000, 'L') + "end";
  QComboBox box;
  ComboSlots recent;
};

TEST_F(TransmitComboLongText, RowShowsItsStartAndTheSlotHoldsItWhole) {
  recent.replaceSlot(1, longText);
  EXPECT_EQ(recent.slot(1), longText);
  EXPECT_EQ(box.itemText(1), shownOf(longText));
  EXPECT_TRUE(box.itemText(1).startsWith(QString(ComboSlots::kShownChars, 'L')));
  EXPECT_TRUE(box.itemText(1).endsWith(QStringLiteral("(100003 characters)")));
  EXPECT_LT(box.itemText(1).size(), ComboSlots::kShownChars + 40);
  recent.insertTop(longText + "2");
  EXPECT_EQ(recent.slot(0), longText + "2");
  EXPECT_EQ(recent.slot(2), longText);
  // Back to a short text, the row is the text again.
  recent.replaceSlot(2, "short");
  EXPECT_EQ(recent.slot(2), "short");
  EXPECT_EQ(box.itemText(2), "short");
  // At the limit a text is still shown whole.
  const QString limit(ComboSlots::kShownChars, 'x');
  recent.replaceSlot(3, limit);
  EXPECT_EQ(box.itemText(3), limit);
}

TEST_F(TransmitComboLongText, SelectedLongRowIsTheWholeEditText) {
  recent.replaceSlot(2, longText);
  recent.setSelected(2);
  EXPECT_EQ(line().text(), shownOf(longText));
  EXPECT_EQ(recent.editText(), longText);
  // Rows changing around it keep it.
  recent.replaceSlot(0, "other");
  recent.insertTop("top");
  recent.removeSlot(5);
  EXPECT_EQ(recent.editText(), longText);
  EXPECT_EQ(line().text(), shownOf(longText));
  // Another row picked: its text.
  box.setCurrentIndex(1);
  EXPECT_EQ(recent.editText(), "other");
  // The long row picked again, by the operator's keys or by code.
  box.setCurrentIndex(3);
  EXPECT_EQ(recent.editText(), longText);
  box.setCurrentIndex(2);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  box.setFocus();
  QTest::keyClick(&box, Qt::Key_Down);
  EXPECT_EQ(box.currentIndex(), 3);
  EXPECT_EQ(recent.editText(), longText);
}

TEST_F(TransmitComboLongText, EditingTheShortenedLineMakesItTheEditText) {
  recent.setEditText(longText);
  EXPECT_EQ(recent.editText(), longText);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  line().setFocus();
  line().selectAll();
  QTest::keyClicks(&line(), "AT");
  EXPECT_EQ(recent.editText(), "AT");
  // Typing behind the shortened text sends what the line shows, not the hidden rest.
  recent.setEditText(longText);
  line().end(false);
  QTest::keyClicks(&line(), "!");
  EXPECT_EQ(recent.editText(), shownOf(longText) + "!");
  // A short text set by code replaces it too.
  recent.setEditText(longText);
  recent.setEditText("short");
  EXPECT_EQ(recent.editText(), "short");
  EXPECT_EQ(line().text(), "short");
}

// A text too long for the line that the operator puts there (a whole log pasted or dropped) is
// the edit text whole while the line shows its start: the line edit lays out every character
// it holds, and a copied log of some millions crashed it.
TEST_F(TransmitComboLongText, LongTextPutIntoTheLineIsKeptWholeAndShownShortened) {
  const QString big = QString(ComboSlots::kLineChars, 'P') + "\r\n";
  const QString bigShown = QString(ComboSlots::kLineChars, 'P') + QString::fromUtf8("\u240D\u240A");
  const QString fits(ComboSlots::kLineChars, 'f');
  struct Case {
    const char* name;
    QString before;
    int cursor;
    int selected;
    QString inserted;
    QString whole;
    bool shortened;
  };
  const Case cases[] = {
      {"into an empty line", "", 0, 0, big, bigShown, true},
      {"between typed characters", "ATZ", 2, 0, big, "AT" + bigShown + "Z", true},
      {"over a selection", "ATZ", 1, 1, big, "A" + bigShown + "Z", true},
      {"behind a shortened line", "", -1, 0, big, shownOf(longText) + bigShown, true},
      {"up to the limit", "xy", 0, 2, fits, fits, false},
  };
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  line().setFocus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepare = [&] {
      if (c.cursor < 0) {
        recent.setEditText(longText);
        line().end(false);
      } else {
        recent.setEditText(c.before);
        line().setSelection(c.cursor, c.selected);
        if (c.selected == 0) line().setCursorPosition(c.cursor);
      }
    };
    prepare();
    line().insert(c.inserted);
    EXPECT_TRUE(sameText(recent.editText(), c.whole));
    EXPECT_TRUE(sameText(line().text(), c.shortened ? shownOf(c.whole) : c.whole));
    // The operator's Ctrl+V goes the same way.
    prepare();
    QApplication::clipboard()->setText(c.inserted);
    QTest::keySequence(&box, QKeySequence::Paste);
    EXPECT_TRUE(sameText(recent.editText(), c.whole));
    EXPECT_TRUE(sameText(line().text(), c.shortened ? shownOf(c.whole) : c.whole));
  }
  // A row sent from there holds the text whole too.
  recent.setEditText("");
  line().insert(big);
  AddRecentChar(recent, recent.editText());
  EXPECT_TRUE(sameText(recent.slot(0), bigShown));
  EXPECT_TRUE(sameText(box.itemText(0), shownOf(bigShown)));
}

TEST_F(TransmitComboLongText, NumberPolicyShowsTheLongLineSentAsItsEditText) {
  AddRecentNum(recent, longText);
  EXPECT_EQ(recent.slot(0), longText);
  EXPECT_EQ(recent.selected(), 0);
  EXPECT_EQ(recent.editText(), longText);
  EXPECT_EQ(line().text(), shownOf(longText));
  AddRecentNum(recent, "r3");  // exchanged with slot 4
  EXPECT_EQ(recent.slot(4), longText);
  EXPECT_EQ(recent.editText(), "r3");
}

}  // namespace
}  // namespace porttool::transmit
