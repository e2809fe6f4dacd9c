#pragma once

#include "transmit/recent_list.h"

class QComboBox;

namespace porttool::transmit {

// The rows of an editable drop-down as recent slots: the drop-down holds the only copy. The
// selected row is the box's current index, the edit text that of its line edit. Only
// setSelected and setEditText change the edit text; whatever Qt would do to the line edit when
// rows change is undone. The box is made editable, inserts nothing on Enter, and takes edit
// texts of any length. A box holding maxCount rows refuses a new one; AddRecentChar inserts
// before it drops the last row, so it needs a maxCount above the slot count (Qt's default is).
class ComboSlots final : public RecentSlots {
 public:
  // Replaces the box's rows with `count` empty ones, none selected, an empty edit text.
  ComboSlots(QComboBox& box, int count);

  int count() const override;
  QString slot(int row) const override;
  void replaceSlot(int row, const QString& text) override;
  void insertTop(const QString& text) override;
  void removeSlot(int row) override;
  int selected() const override;
  void setSelected(int row) override;
  QString editText() const override;
  void setEditText(const QString& text) override;

 private:
  QComboBox& box_;
};

}  // namespace porttool::transmit
