// Both list policies, run by the same table against plain recent and against a real drop-down.
#include "transmit/recent_list.h"
#include "memory_slots.h"
#include "transmit/combo_slots.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>

#include <functional>
#include <string>
#include <vector>

namespace porttool::transmit {
namespace {

// The recent as the operator sees them: for the drop-down, the rows its popup shows.
struct MemoryList {
  explicit MemoryList(int n) : recent(n) {}
  RecentSlots& list() { return recent; }
  QStringList shownRows() const {
    QStringList rows;
    for (int r = 0; r < recent.count(); ++r) rows << recent.slot(r);
    return rows;
  }
  MemorySlots recent;
};

struct ComboList {
  explicit ComboList(int n) : recent(box, n) {}
  RecentSlots& list() { return recent; }
  QStringList shownRows() const {
    QStringList rows;
    const QAbstractItemModel* model = box.view()->model();
    for (int r = 0; r < model->rowCount(); ++r)
      rows << model->index(r, box.modelColumn()).data(Qt::DisplayRole).toString();
    return rows;
  }
  QComboBox box;
  ComboSlots recent;
};

enum class Policy { Char, Num };

struct PolicyCase {
  std::string name;
  Policy policy;
  QStringList before;  // all N recent
  int selectedBefore;
  QString editBefore;
  QString line;
  QStringList after;
  int selectedAfter;
  QString editAfter;
};

int slotsOf(Policy p) {
  return p == Policy::Char ? kCharacterSlots : kNumberSlots;
}

// The first texts, the remaining recent free.
QStringList rows(Policy p, QStringList top) {
  while (top.size() < slotsOf(p)) top << QString();
  return top;
}

QStringList with(QStringList list, int row, const QString& text) {
  list[row] = text;
  return list;
}

// Slot i holds prefix + i from `from` on; the recent above are free.
QStringList numbered(Policy p, int from, const QString& prefix) {
  QStringList list;
  for (int i = 0; i < slotsOf(p); ++i) list << (i < from ? QString() : prefix + QString::number(i));
  return list;
}

QStringList dropLast(QStringList list, const QString& top) {
  list.removeLast();
  list.prepend(top);
  return list;
}

std::vector<PolicyCase> policyCases() {
  constexpr Policy C = Policy::Char;
  constexpr Policy N = Policy::Num;
  const QStringList abcd = {"A", "B", "C", "D"};
  // The same text in recent 2 and 7.
  const QStringList dup = {"A", "B", "D", "C", "E", "F", "G", "D"};
  std::vector<PolicyCase> cases = {
      // Character list: a line already present stays where it is.
      {"char: present line unchanged", C, rows(C, abcd), -1, "C", "C", rows(C, abcd), -1, "C"},
      {"char: new line drops slot 29", C, with(rows(C, abcd), 29, "Z"), -1, "X", "X",
       rows(C, {"X", "A", "B", "C", "D"}), -1, "X"},
      {"char: equal to slot 29", C, with(rows(C, abcd), 29, "Z"), -1, "Z", "Z",
       with(rows(C, abcd), 29, "Z"), -1, "Z"},
      {"char: all empty", C, rows(C, {}), -1, "X", "X", rows(C, {"X"}), -1, "X"},
      {"char: last slot goes although slot 0 is free", C, numbered(C, 1, "T"), -1, "X", "X",
       dropLast(numbered(C, 1, "T"), "X"), -1, "X"},
      {"char: case matters", C, rows(C, {"abc"}), -1, "ABC", "ABC", rows(C, {"ABC", "abc"}), -1,
       "ABC"},
      {"char: trailing blank matters", C, rows(C, {"abc"}), -1, "abc ", "abc ",
       rows(C, {"abc ", "abc"}), -1, "abc "},
      {"char: leading blank matters", C, rows(C, {"abc", "ABC"}), -1, " abc", " abc",
       rows(C, {" abc", "abc", "ABC"}), -1, " abc"},
      {"char: duplicate present", C, rows(C, dup), -1, "D", "D", rows(C, dup), -1, "D"},
      {"char: full list, line in slot 0", C, numbered(C, 0, "T"), -1, "T0", "T0",
       numbered(C, 0, "T"), -1, "T0"},
      // The selection follows its row; the edit text is never touched.
      {"char: selection moves down with its row", C, rows(C, abcd), 1, "X", "X",
       rows(C, {"X", "A", "B", "C", "D"}), 2, "X"},
      {"char: selected last slot dropped", C, numbered(C, 0, "T"), 29, "X", "X",
       dropLast(numbered(C, 0, "T"), "X"), -1, "X"},
      {"char: selected slot 28 becomes 29", C, numbered(C, 0, "T"), 28, "X", "X",
       dropLast(numbered(C, 0, "T"), "X"), 29, "X"},
      {"char: present line keeps selection", C, rows(C, abcd), 2, "A", "A", rows(C, abcd), 2, "A"},

      // Number list: a present line is exchanged with slot 0; slot 0 ends selected.
      {"num: present line exchanged", N, rows(N, abcd), -1, "C", "C", rows(N, {"C", "B", "A", "D"}),
       0, "C"},
      {"num: new line drops slot 19", N, with(rows(N, abcd), 19, "T"), -1, "X", "X",
       rows(N, {"X", "A", "B", "C", "D"}), 0, "X"},
      {"num: line in slot 0", N, rows(N, {"A", "B"}), -1, "A", "A", rows(N, {"A", "B"}), 0, "A"},
      {"num: equal to slot 19", N, with(rows(N, abcd), 19, "T"), -1, "T", "T",
       with(rows(N, {"T", "B", "C", "D"}), 19, "A"), 0, "T"},
      {"num: all empty", N, rows(N, {}), -1, "X", "X", rows(N, {"X"}), 0, "X"},
      {"num: last slot goes although slot 0 is free", N, numbered(N, 1, "S"), -1, "X", "X",
       dropLast(numbered(N, 1, "S"), "X"), 0, "X"},
      {"num: trailing blank matters", N, rows(N, {"abc", "ABC"}), -1, "abc ", "abc ",
       rows(N, {"abc ", "abc", "ABC"}), 0, "abc "},
      {"num: case matters", N, rows(N, {"abc", "ABC"}), -1, "ABC", "ABC", rows(N, {"ABC", "abc"}),
       0, "ABC"},
      {"num: first of two copies", N, rows(N, dup), -1, "D", "D",
       rows(N, {"D", "B", "A", "C", "E", "F", "G", "D"}), 0, "D"},
      {"num: selection elsewhere, typed line present", N, rows(N, {"A", "B", "C"}), 2, "B", "B",
       rows(N, {"B", "A", "C"}), 0, "B"},
      {"num: slot 0 selected, typed line new", N, rows(N, {"A", "B"}), 0, "Z", "Z",
       rows(N, {"Z", "A", "B"}), 0, "Z"},
      {"num: full list, line in slot 19", N, numbered(N, 0, "S"), 5, "S19", "S19",
       with(with(numbered(N, 0, "S"), 0, "S19"), 19, "S0"), 0, "S19"},
  };
  return cases;
}

template <typename T>
class TransmitRecentPolicy : public ::testing::Test {};

using Lists = ::testing::Types<MemoryList, ComboList>;
TYPED_TEST_SUITE(TransmitRecentPolicy, Lists);

void prepare(RecentSlots& list, const PolicyCase& c) {
  for (int r = 0; r < c.before.size(); ++r) list.replaceSlot(r, c.before[r]);
  list.setSelected(c.selectedBefore);
  list.setEditText(c.editBefore);
  ASSERT_EQ(list.selected(), c.selectedBefore);
}

TYPED_TEST(TransmitRecentPolicy, Table) {
  for (const PolicyCase& c : policyCases()) {
    SCOPED_TRACE(c.name);
    const int n = slotsOf(c.policy);
    ASSERT_EQ(c.before.size(), n);
    ASSERT_EQ(c.after.size(), n);
    TypeParam holder(n);
    RecentSlots& list = holder.list();
    prepare(list, c);
    if (c.policy == Policy::Char)
      AddRecentChar(list, c.line);
    else
      AddRecentNum(list, c.line);
    EXPECT_EQ(list.count(), n);
    EXPECT_EQ(holder.shownRows(), c.after);
    EXPECT_EQ(list.selected(), c.selectedAfter);
    EXPECT_EQ(list.editText(), c.editAfter);
  }
}

TYPED_TEST(TransmitRecentPolicy, NewListIsEmpty) {
  TypeParam holder(kNumberSlots);
  EXPECT_EQ(holder.list().count(), kNumberSlots);
  EXPECT_EQ(holder.shownRows(), QStringList(kNumberSlots, QString()));
  EXPECT_EQ(holder.list().selected(), -1);
  EXPECT_EQ(holder.list().editText(), QString());
}

// Sending into a list many times keeps N recent and the policies' orders.
TYPED_TEST(TransmitRecentPolicy, RepeatedSends) {
  TypeParam chars(kCharacterSlots);
  TypeParam nums(kNumberSlots);
  for (int i = 0; i < 45; ++i) {
    AddRecentChar(chars.list(), QString::number(i));
    AddRecentNum(nums.list(), QString::number(i));
  }
  QStringList charRows, numRows;
  for (int i = 44; i > 44 - kCharacterSlots; --i) charRows << QString::number(i);
  for (int i = 44; i > 44 - kNumberSlots; --i) numRows << QString::number(i);
  EXPECT_EQ(chars.shownRows(), charRows);
  EXPECT_EQ(nums.shownRows(), numRows);

  // Re-sending an old line: the character list keeps it in place, the number list exchanges.
  AddRecentChar(chars.list(), "40");
  EXPECT_EQ(chars.shownRows(), charRows);
  AddRecentNum(nums.list(), "40");
  numRows.swapItemsAt(0, 4);
  EXPECT_EQ(nums.shownRows(), numRows);
  EXPECT_EQ(nums.list().selected(), 0);
  EXPECT_EQ(nums.list().editText(), "40");
}

// Texts of any length are kept whole, in the recent and as the edit text.
TYPED_TEST(TransmitRecentPolicy, LongLinesKeptWhole) {
  const QString longLine(70000, QChar('7'));
  TypeParam nums(kNumberSlots);
  AddRecentNum(nums.list(), longLine);
  EXPECT_EQ(nums.list().slot(0), longLine);
  EXPECT_EQ(nums.list().editText(), longLine);
  TypeParam chars(kCharacterSlots);
  chars.list().setEditText(longLine);
  AddRecentChar(chars.list(), longLine);
  EXPECT_EQ(chars.list().slot(0), longLine);
  EXPECT_EQ(chars.list().editText(), longLine);
}

// The slot primitives themselves, with the same expectations for both.
TYPED_TEST(TransmitRecentPolicy, SelectionAndEditText) {
  TypeParam holder(5);
  RecentSlots& list = holder.list();
  for (int r = 0; r < 5; ++r) list.replaceSlot(r, QString("r%1").arg(r));

  // In range: the row and its text.
  list.setEditText("typed");
  list.setSelected(3);
  EXPECT_EQ(list.selected(), 3);
  EXPECT_EQ(list.editText(), "r3");
  // Selecting the selected row again brings its text back over a typed one.
  list.setEditText("typed");
  list.setSelected(3);
  EXPECT_EQ(list.editText(), "r3");

  // Out of range: none selected, the edit text stays.
  for (int row : {-1, 5, -2, 1000}) {
    list.setSelected(1);
    list.setEditText("typed");
    list.setSelected(row);
    EXPECT_EQ(list.selected(), -1) << row;
    EXPECT_EQ(list.editText(), "typed") << row;
  }

  // Replacing the selected row takes the selection away; the edit text stays.
  list.setSelected(2);
  list.replaceSlot(2, "new");
  EXPECT_EQ(list.selected(), -1);
  EXPECT_EQ(list.editText(), "r2");
  EXPECT_EQ(list.slot(2), "new");
  // Replacing another row leaves both alone.
  list.setSelected(1);
  list.setEditText("typed");
  list.replaceSlot(4, "other");
  EXPECT_EQ(list.selected(), 1);
  EXPECT_EQ(list.editText(), "typed");

  // Insert and remove: the selection follows its row, the edit text stays.
  list.insertTop("top");
  EXPECT_EQ(list.count(), 6);
  EXPECT_EQ(list.selected(), 2);
  EXPECT_EQ(list.slot(2), "r1");
  EXPECT_EQ(list.editText(), "typed");
  list.removeSlot(0);
  EXPECT_EQ(list.selected(), 1);
  EXPECT_EQ(list.editText(), "typed");
  list.removeSlot(4);
  EXPECT_EQ(list.selected(), 1);
  list.removeSlot(1);
  EXPECT_EQ(list.selected(), -1);
  EXPECT_EQ(list.editText(), "typed");
  EXPECT_EQ(holder.shownRows(), QStringList({"r0", "new", "r3"}));
}

}  // namespace
}  // namespace porttool::transmit
