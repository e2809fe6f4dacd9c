#include "transmit/combo_slots.h"

#include "text/error.h"
#include "text/line_text.h"

#include <QComboBox>
#include <QLineEdit>
#include <QValidator>

#include <algorithm>
#include <limits>

namespace porttool::transmit {

namespace {

// Qt rewrites the line edit whenever the current row's text changes, the selection is cleared,
// the current row goes away or a row above it is removed; the edit text is the line the operator
// will send, so these operations put it back.
class KeepEditText {
 public:
  explicit KeepEditText(QComboBox& box) : edit_(*box.lineEdit()), text_(edit_.text()) {}
  ~KeepEditText() {
    if (edit_.text() != text_) edit_.setText(text_);
  }
  KeepEditText(const KeepEditText&) = delete;
  KeepEditText& operator=(const KeepEditText&) = delete;

 private:
  QLineEdit& edit_;
  const QString text_;
};

// A control character that reaches the line (a pasted line break, a tab, a NUL) becomes its
// control picture, as the receive log shows it: it is sent as its byte all the same, and a slot
// never holds a raw line break. One character for one, so the cursor stays where it was.
class ControlPictures final : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    const bool raw = std::any_of(input.cbegin(), input.cend(),
                                 [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    if (raw) input = withControlPictures(input);
    return Acceptable;
  }
};

}  // namespace

ComboSlots::ComboSlots(QComboBox& box, int count) : box_(box) {
  box_.setEditable(true);
  box_.setInsertPolicy(QComboBox::NoInsert);
  // Lines of any length are kept whole, also while they are the edit text.
  box_.lineEdit()->setMaxLength(std::numeric_limits<int>::max());
  box_.setValidator(new ControlPictures(&box_));
  box_.clear();
  for (int i = 0; i < count; ++i) box_.addItem(QString());
  // Adding the first row to an empty box selects it.
  box_.setCurrentIndex(-1);
  box_.lineEdit()->clear();
}

int ComboSlots::count() const {
  return box_.count();
}

QString ComboSlots::slot(int row) const {
  return box_.itemText(row);
}

void ComboSlots::replaceSlot(int row, const QString& text) {
  KeepEditText keep(box_);
  if (row == box_.currentIndex()) box_.setCurrentIndex(-1);
  box_.setItemText(row, text);
}

void ComboSlots::insertTop(const QString& text) {
  // At its maximum the box would insert and silently drop its last row instead.
  const int before = box_.count();
  if (before >= box_.maxCount()) throw Error("Unable to insert a line");
  KeepEditText keep(box_);
  box_.insertItem(0, text);
  if (box_.count() != before + 1) throw Error("Unable to insert a line");
}

void ComboSlots::removeSlot(int row) {
  KeepEditText keep(box_);
  // Removing the current row would make Qt select its neighbour; no row is selected instead.
  if (row == box_.currentIndex()) box_.setCurrentIndex(-1);
  box_.removeItem(row);
}

int ComboSlots::selected() const {
  return box_.currentIndex();
}

void ComboSlots::setSelected(int row) {
  if (row >= 0 && row < box_.count()) {
    box_.setCurrentIndex(row);
    setEditText(box_.itemText(row));
  } else {
    KeepEditText keep(box_);
    box_.setCurrentIndex(-1);
  }
}

QString ComboSlots::editText() const {
  return box_.lineEdit()->text();
}

void ComboSlots::setEditText(const QString& text) {
  if (box_.lineEdit()->text() != text) box_.lineEdit()->setText(text);
}

}  // namespace porttool::transmit
