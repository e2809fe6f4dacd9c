#pragma once

#include "base/slot_counts.h"

#include <QString>

namespace porttool::transmit {

// The slots behind an input box, plus the box's edit text and selected row. Slot 0 is the top
// row; a free slot holds an empty text. Both policies and the settings file work through this.
class RecentSlots {
 public:
  virtual ~RecentSlots() = default;

  virtual int count() const = 0;
  virtual QString slot(int row) const = 0;
  // Replacing the text of the selected row takes the selection away; the edit text stays.
  virtual void replaceSlot(int row, const QString& text) = 0;
  // A new row 0, the others moving down one; throws Error("Unable to insert a line") when the
  // list refuses the row, leaving it as it was. The selection follows its row.
  virtual void insertTop(const QString& text) = 0;
  // The rows below move up one. The selection follows its row; removing the selected row leaves
  // none selected. The edit text stays.
  virtual void removeSlot(int row) = 0;

  // -1 when no row is selected.
  virtual int selected() const = 0;
  // A row in range becomes selected and its text the edit text; any other number selects none
  // and leaves the edit text as it is.
  virtual void setSelected(int row) = 0;

  virtual QString editText() const = 0;
  virtual void setEditText(const QString& text) = 0;
};

// A line already present stays where it is; a new one enters at slot 0 and the last slot goes,
// whatever it holds. Neither the edit text nor the selection is set: a selected row moves down
// with its text, and when that was the last slot, none is selected. The new row is inserted
// before the last one is dropped, so a refused insert leaves every slot as it was.
void AddRecentChar(RecentSlots& list, const QString& line);

// A line already present (first equal slot k) is exchanged with slot 0; a new one enters at
// slot 0, the others shifting down and the last one lost. Then slot 0 is selected and its text
// becomes the edit text.
void AddRecentNum(RecentSlots& list, const QString& line);

}  // namespace porttool::transmit
