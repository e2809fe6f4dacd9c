#include "transmit/combo_slots.h"

#include "text/error.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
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

}  // namespace
}  // namespace porttool::transmit
