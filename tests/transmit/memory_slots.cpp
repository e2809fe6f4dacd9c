/*
 * Keeps rows, selection and edit text consistent in memory; of the methods here, only selecting an
 * existing row changes the edit text.
 */
#include "memory_slots.h"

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
  // Compares with the index before the shift: with row 2 selected, removing row 0 leaves 1
  // selected.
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

}  // namespace porttool::transmit
