#include "transmit/recent_list.h"

namespace porttool::transmit {

MemorySlots::MemorySlots(int count) {
  for (int i = 0; i < count; ++i) slots_.append(QString());
}

void MemorySlots::replaceSlot(int row, const QString& text) {
  slots_[row] = text;
  if (row == selected_) selected_ = -1;
}

// The selection follows its row, as it does in the drop-down.
void MemorySlots::insertTop(const QString& text) {
  slots_.prepend(text);
  if (selected_ >= 0) ++selected_;
}

void MemorySlots::removeSlot(int row) {
  slots_.removeAt(row);
  if (row == selected_)
    selected_ = -1;
  else if (row < selected_)
    --selected_;
}

void MemorySlots::setSelected(int row) {
  if (row >= 0 && row < count()) {
    selected_ = row;
    edit_ = slots_.at(row);
  } else {
    selected_ = -1;
  }
}

namespace {

int firstEqual(const RecentSlots& list, const QString& line) {
  for (int row = 0; row < list.count(); ++row) {
    if (list.slot(row) == line) return row;
  }
  return -1;
}

}  // namespace

void AddRecentChar(RecentSlots& list, const QString& line) {
  if (firstEqual(list, line) >= 0) return;
  // Insert before dropping the last row: a refused insert then leaves the list as it was, with
  // all its slots.
  const int last = list.count() - 1;
  list.insertTop(line);
  list.removeSlot(last + 1);
}

void AddRecentNum(RecentSlots& list, const QString& line) {
  const int found = firstEqual(list, line);
  if (found > 0) {
    const QString top = list.slot(0);
    list.replaceSlot(0, line);
    list.replaceSlot(found, top);
  } else if (found < 0) {
    for (int row = list.count() - 2; row >= 0; --row) list.replaceSlot(row + 1, list.slot(row));
    if (list.count() > 0) list.replaceSlot(0, line);
  }
  list.setSelected(0);
  if (list.count() > 0) list.setEditText(list.slot(0));
}

}  // namespace porttool::transmit
