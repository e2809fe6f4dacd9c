#pragma once

#include "transmit/recent_list.h"

#include <QString>
#include <QStringList>

namespace porttool::transmit {

// Plain slots in memory that behave as the drop-down's rows do: the policies are checked
// against both.
class MemorySlots final : public RecentSlots {
 public:
  explicit MemorySlots(int count);

  int count() const override { return static_cast<int>(slots_.size()); }
  QString slot(int row) const override { return slots_.at(row); }
  void replaceSlot(int row, const QString& text) override;
  void insertTop(const QString& text) override;
  void removeSlot(int row) override;
  int selected() const override { return selected_; }
  void setSelected(int row) override;
  QString editText() const override { return edit_; }
  void setEditText(const QString& text) override { edit_ = text; }

 private:
  QStringList slots_;
  int selected_ = -1;
  QString edit_;
};

}  // namespace porttool::transmit
