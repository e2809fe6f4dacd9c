#pragma once

#include "transmit/recent_list.h"

#include <QObject>
#include <QString>

class QComboBox;

namespace porttool::transmit {

// The rows of an editable drop-down as recent slots: the drop-down holds the only copy. The
// selected row is the box's current index, the edit text that of its line edit. Only
// setSelected and setEditText change the edit text; whatever Qt would do to the line edit when
// rows change is undone. The box is made editable, inserts nothing on Enter, and takes edit
// texts of any length. A box holding maxCount rows refuses a new one; AddRecentChar inserts
// before it drops the last row, so it needs a maxCount above the slot count (Qt's default is).
//
// A text longer than kShownChars is kept whole but shown shortened: laying out a line costs the
// text box time and memory for every character (a 50 MB line took seconds and gigabytes), and no
// one reads such a line on the screen anyway. Its row shows its start, and so does the line while
// it is the edit text; a send still takes it whole. Once the operator edits the shortened line,
// the edit text is what the line shows.
class ComboSlots final : public RecentSlots {
 public:
  static constexpr int kShownChars = 4096;
  // The most the line holds as it is: a longer text put there (a whole log pasted) is the edit
  // text, shown shortened like a long row. Qt's own default length for a line edit; typing on a
  // shortened line stays far below it.
  static constexpr int kLineChars = 32767;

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

  // What a row or the line shows for a text: the text itself, or for a long one its start and
  // its length.
  static QString shownText(const QString& text);

 private:
  friend class KeepEditText;
  friend class LineValidator;

  void setRow(int row, const QString& text);
  // The box's current row changed: a long row's whole text becomes the edit text when the line
  // shows that row.
  void currentRowChanged(int row);
  // The line's text changed: a shortened long text is given up when the line shows anything else.
  void lineTextChanged(const QString& text);

  QComboBox& box_;
  QString long_;     // the whole edit text while the line shows it shortened; null otherwise
  QObject context_;  // ends the connections to the box with this object
};

}  // namespace porttool::transmit
