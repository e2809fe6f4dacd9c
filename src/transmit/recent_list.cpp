#include "transmit/recent_list.h"

namespace porttool::transmit {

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
