#pragma once

#include "log/receive_log.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBasicTimer>
#include <QObject>
#include <QString>

namespace porttool::logview {

class LogView;

// The receive log as assistive technology sees it: an editable multi-line text, as a stock text
// box is. Its text is made from the log on demand, a range at a time (a reader asking for more
// than kMaxText characters at once gets the first kMaxText of them), so that a log of any length
// costs a screen reader no more than what it reads.
class LogViewAccessible final : public QAccessibleWidget,
                                public QAccessibleTextInterface,
                                public QAccessibleEditableTextInterface {
 public:
  static constexpr int kMaxText = 1 << 20;

  explicit LogViewAccessible(LogView* view);

  void* interface_cast(QAccessible::InterfaceType type) override;
  QString text(QAccessible::Text t) const override;
  QAccessible::State state() const override;

  // QAccessibleTextInterface
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

  // QAccessibleEditableTextInterface
  void deleteText(int startOffset, int endOffset) override;
  void insertText(int offset, const QString& text) override;
  void replaceText(int startOffset, int endOffset, const QString& text) override;

 private:
  LogView* view() const;
  // [start, end) of the piece of text of that kind around offset.
  void boundsAt(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const;
};

// Makes the box's accessible interface; Qt asks it for every object it has none for yet.
QAccessibleInterface* logViewAccessibleFactory(const QString& className, QObject* object);

// Tells assistive technology what changes in the box: text put in and taken out, the caret and
// the selection. A change that follows others within kPeriodMs is held back and told with them
// when the period ends, so that a flood of received bytes is a few events a second, each with
// all that arrived since the one before. Nothing is done while no assistive technology listens.
//
// An event carries at most kMaxEventText characters: of a burst longer than that (a flood faster
// than anyone reads), the last kMaxEventText, at the place where they stand. The same holds for
// what a removal takes out: its first kMaxEventText characters. A reader that wants the rest
// asks for it by offset.
class LogViewEvents final : public QObject {
 public:
  static constexpr int kPeriodMs = 250;
  static constexpr log::ReceiveLog::Pos kMaxEventText = 16 * 1024;

  explicit LogViewEvents(LogView& view);
  ~LogViewEvents() override;

  // The box's hooks: the log has changed, the caret or the selection has moved.
  void textChanged(const log::ReceiveLog::Change& change);
  void caretMoved();
  // Everything held back goes out now.
  void flush();

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  bool listening() const;
  void send(QAccessibleEvent& event);
  void removing(log::ReceiveLog::Pos from, log::ReceiveLog::Pos to);
  void sendCaret();
  void sendInserted(log::ReceiveLog::Pos at, log::ReceiveLog::Pos size);
  void startPeriod();

  LogView& view_;
  QBasicTimer period_;
  // Inserted text not told yet: [heldAt, heldAt + heldSize).
  log::ReceiveLog::Pos heldAt_ = 0;
  log::ReceiveLog::Pos heldSize_ = 0;
  bool caretHeld_ = false;
  // The text a removal under way takes out (its first kMaxEventText), and where it stands.
  QString removed_;
  log::ReceiveLog::Pos removedAt_ = -1;
  log::ReceiveLog::Pos removedSize_ = -1;
  int toldCaret_ = -1;
  int toldSelFrom_ = -1;  // -1: no selection
  int toldSelTo_ = -1;
};

}  // namespace porttool::logview
