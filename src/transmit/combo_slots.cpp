#include "transmit/combo_slots.h"

#include "base/error.h"
#include "text/line_text.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QValidator>

#include <algorithm>
#include <limits>

namespace porttool::transmit {

// A control character that reaches the line (a pasted line break, a tab, a NUL) becomes its
// control picture, as the receive log shows it: it is sent as its byte all the same, and a slot
// never holds a raw line break. One character for one, so the cursor stays where it was.
// A text too long for the line (a whole log pasted) is taken whole as the edit text and the line
// gets its shortened form before Qt lays it out: a line edit lays out every character it holds,
// and past some millions its layout overflows.
class LineValidator final : public QValidator {
 public:
  LineValidator(ComboSlots& list, QObject* parent) : QValidator(parent), list_(list) {}
  State validate(QString& input, int& cursor) const override {
    input = withControlPictures(input);
    if (input.size() > ComboSlots::kLineChars) {
      list_.long_ = input;
      input = ComboSlots::shownText(input);
      cursor = static_cast<int>(input.size());
    }
    return Acceptable;
  }

 private:
  ComboSlots& list_;
};

namespace {

// A row's whole text when it is shown shortened.
constexpr int kWholeTextRole = Qt::UserRole;

// Ctrl+V, Shift+Insert and the middle button put a text the line can't hold as it is into the
// line in one piece: Qt's own paste records every character for undo, which for a copied log of
// a hundred million characters took seconds and gigabytes. A smaller paste is left to Qt; the
// context menu and a drop still reach the validator, only slower.
class LongPaste final : public QObject {
 public:
  LongPaste(QLineEdit& edit, QObject* parent) : QObject(parent), edit_(edit) {}
  // Watches the box too: with the focus on it, it hands its keys to the line directly.
  bool eventFilter(QObject*, QEvent* event) override {
    if (edit_.isReadOnly()) return false;
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
      const bool replace = edit_.hasSelectedText();
      return paste(QGuiApplication::clipboard()->text(),
                   replace ? edit_.selectionStart() : edit_.cursorPosition(),
                   replace ? edit_.selectionLength() : 0);
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton &&
        QGuiApplication::clipboard()->supportsSelection()) {
      return paste(QGuiApplication::clipboard()->text(QClipboard::Selection),
                   edit_.cursorPosition(), 0);
    }
    return false;
  }

 private:
  bool paste(const QString& clip, int start, int removed) {
    const QString text = edit_.text();
    if (text.size() - removed + clip.size() <= ComboSlots::kLineChars) return false;
    edit_.setText(text.left(start) + clip + text.mid(start + removed));
    return true;
  }

  QLineEdit& edit_;
};

}  // namespace

// Qt rewrites the line edit whenever the current row's text changes, the selection is cleared,
// the current row goes away or a row above it is removed; the edit text is the line the operator
// will send, so these operations put it back, a shortened long text included.
class KeepEditText {
 public:
  explicit KeepEditText(ComboSlots& list)
      : list_(list), text_(list.box_.lineEdit()->text()), long_(list.long_) {}
  ~KeepEditText() {
    QLineEdit& edit = *list_.box_.lineEdit();
    if (edit.text() != text_) edit.setText(text_);
    list_.long_ = long_;
  }
  KeepEditText(const KeepEditText&) = delete;
  KeepEditText& operator=(const KeepEditText&) = delete;

 private:
  ComboSlots& list_;
  const QString text_;
  const QString long_;
};

ComboSlots::ComboSlots(QComboBox& box, int count) : box_(box) {
  box_.setEditable(true);
  box_.setInsertPolicy(QComboBox::NoInsert);
  // Lines of any length are kept whole, also while they are the edit text.
  box_.lineEdit()->setMaxLength(std::numeric_limits<int>::max());
  // Owned here: it writes into this object, which may go before the box.
  box_.setValidator(new LineValidator(*this, &context_));
  auto* paste = new LongPaste(*box_.lineEdit(), &context_);
  box_.installEventFilter(paste);
  box_.lineEdit()->installEventFilter(paste);
  box_.clear();
  for (int i = 0; i < count; ++i) box_.addItem(QString());
  // Adding the first row to an empty box selects it.
  box_.setCurrentIndex(-1);
  box_.lineEdit()->clear();
  QObject::connect(box_.lineEdit(), &QLineEdit::textChanged, &context_,
                   [this](const QString& text) { lineTextChanged(text); });
  QObject::connect(&box_, &QComboBox::currentIndexChanged, &context_,
                   [this](int row) { currentRowChanged(row); });
}

QString ComboSlots::shownText(const QString& text) {
  if (text.size() <= kShownChars) return text;
  return text.left(kShownChars) + QStringLiteral("\u2026 (%1 characters)").arg(text.size());
}

void ComboSlots::setRow(int row, const QString& text) {
  box_.setItemText(row, shownText(text));
  box_.setItemData(row, text.size() > kShownChars ? QVariant(text) : QVariant(), kWholeTextRole);
}

void ComboSlots::currentRowChanged(int row) {
  if (row < 0 || row >= box_.count()) return;
  const QVariant whole = box_.itemData(row, kWholeTextRole);
  if (whole.isValid() && box_.lineEdit()->text() == box_.itemText(row)) long_ = whole.toString();
}

void ComboSlots::lineTextChanged(const QString& text) {
  if (!long_.isNull() && text != shownText(long_)) long_ = QString();
}

int ComboSlots::count() const {
  return box_.count();
}

QString ComboSlots::slot(int row) const {
  const QVariant whole = box_.itemData(row, kWholeTextRole);
  return whole.isValid() ? whole.toString() : box_.itemText(row);
}

void ComboSlots::replaceSlot(int row, const QString& text) {
  KeepEditText keep(*this);
  if (row == box_.currentIndex()) box_.setCurrentIndex(-1);
  setRow(row, text);
}

void ComboSlots::insertTop(const QString& text) {
  // At its maximum the box would insert and silently drop its last row instead.
  const int before = box_.count();
  if (before >= box_.maxCount()) throw Error("Unable to insert a line");
  KeepEditText keep(*this);
  box_.insertItem(0, shownText(text));
  if (box_.count() != before + 1) throw Error("Unable to insert a line");
  if (text.size() > kShownChars) box_.setItemData(0, text, kWholeTextRole);
}

void ComboSlots::removeSlot(int row) {
  KeepEditText keep(*this);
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
    setEditText(slot(row));
  } else {
    KeepEditText keep(*this);
    box_.setCurrentIndex(-1);
  }
}

QString ComboSlots::editText() const {
  return long_.isNull() ? box_.lineEdit()->text() : long_;
}

void ComboSlots::setEditText(const QString& text) {
  const QString shown = shownText(text);
  if (box_.lineEdit()->text() != shown) box_.lineEdit()->setText(shown);
  // The line takes no raw control character; neither does a text it shows shortened.
  if (text.size() > kShownChars)
    long_ = withControlPictures(text);
  else
    long_ = QString();
}

}  // namespace porttool::transmit
