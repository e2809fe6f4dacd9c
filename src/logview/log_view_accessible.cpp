#include "logview/log_view_accessible.h"

#include "base/boundary.h"
#include "logview/log_view.h"

#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace porttool::logview {

namespace {

using Pos = LogView::Pos;

// Characters read on either side of an offset when looking for the word around it.
constexpr Pos kWordReach = 256;

int clampToInt(Pos p) {
  return static_cast<int>(std::clamp<Pos>(p, 0, INT_MAX));
}

// A reader's question is answered or, when making the answer fails (no memory), left
// unanswered: nothing a query meets may reach Qt's own code. What it met goes to the terminal,
// through Qt's message handler; the box's own error report is for what the operator does.
void toTerminal(const char* what) {
  qWarning("%s", what);
}

template <typename R, typename F>
R answered(R fallback, F&& body) noexcept {
  R answer = fallback;
  runGuarded([&] { answer = body(); }, toTerminal);
  return answer;
}

template <typename F>
void done(F&& body) noexcept {
  runGuarded(std::forward<F>(body), toTerminal);
}

}  // namespace

// ---- the interface -------------------------------------------------------------------------

LogViewAccessible::LogViewAccessible(LogView* view)
    : QAccessibleWidget(view, QAccessible::EditableText) {}

LogView* LogViewAccessible::view() const {
  return static_cast<LogView*>(widget());
}

void* LogViewAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  if (type == QAccessible::EditableTextInterface)
    return static_cast<QAccessibleEditableTextInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QString LogViewAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Name) {
    const QString own = widget()->accessibleName();
    return own.isEmpty() ? LogView::tr("Receive log") : own;
  }
  // Its value would be the whole log: the text interface gives it a range at a time.
  if (t == QAccessible::Value) return QString();
  return QAccessibleWidget::text(t);
}

QAccessible::State LogViewAccessible::state() const {
  QAccessible::State s = QAccessibleWidget::state();
  s.editable = true;
  s.multiLine = true;
  s.selectableText = true;
  s.focusable = true;
  return s;
}

int LogViewAccessible::characterCount() const {
  return clampToInt(view()->log().store().size());
}

int LogViewAccessible::cursorPosition() const {
  return clampToInt(view()->caret());
}

void LogViewAccessible::setCursorPosition(int position) {
  done([&] {
    view()->setCaret(position);
    view()->ensureCaretVisible();
  });
}

int LogViewAccessible::selectionCount() const {
  return view()->hasSelection() ? 1 : 0;
}

void LogViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
  *startOffset = *endOffset = 0;
  if (selectionIndex != 0 || !view()->hasSelection()) return;
  *startOffset = clampToInt(view()->selectionStart());
  *endOffset = clampToInt(view()->selectionEnd());
}

void LogViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  if (selectionIndex != 0) return;
  done([&] {
    // The caret goes to the end, as when selecting with Shift and the arrows.
    view()->setCaret(startOffset);
    view()->setCaret(endOffset, true);
  });
}

void LogViewAccessible::addSelection(int startOffset, int endOffset) {
  // The box has one selection: a new one replaces it.
  setSelection(0, startOffset, endOffset);
}

void LogViewAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex == 0) done([&] { view()->setCaret(view()->caret()); });
}

QString LogViewAccessible::text(int startOffset, int endOffset) const {
  return answered(QString(), [&] {
    const Pos size = view()->log().store().size();
    const Pos from = std::clamp<Pos>(startOffset, 0, size);
    Pos to = endOffset < 0 ? size : std::clamp<Pos>(endOffset, from, size);
    to = std::min<Pos>(to, from + kMaxText);
    return view()->textOf(from, to);
  });
}

void LogViewAccessible::boundsAt(int offset, QAccessible::TextBoundaryType type, int* start,
                                 int* end) const {
  const log::LogStore& store = view()->log().store();
  const Pos size = store.size();
  const Pos at = std::clamp<Pos>(offset, 0, size);
  switch (type) {
    case QAccessible::CharBoundary:
      *start = clampToInt(at);
      *end = clampToInt(std::min(at + 1, size));
      return;
    case QAccessible::WordBoundary: {
      // Between two word boundaries: a word, or what stands between two words.
      const std::int64_t line = store.lineOf(at);
      const Pos lineStart = store.lineStart(line);
      const Pos lineEnd = lineStart + store.lineLength(line);
      if (at >= lineEnd) {  // the line's break, or the end of the text
        *start = clampToInt(at);
        *end = clampToInt(std::min(at + 1, size));
        return;
      }
      const Pos from = std::max(lineStart, at - kWordReach);
      const Pos to = std::min(lineEnd, at + kWordReach);
      const QString slice = view()->textOf(from, to);
      QTextBoundaryFinder finder(QTextBoundaryFinder::Word, slice);
      finder.setPosition(static_cast<qsizetype>(at - from));
      qsizetype before = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
      finder.setPosition(static_cast<qsizetype>(at - from));
      qsizetype after = finder.toNextBoundary();
      if (before < 0) before = 0;
      if (after < 0) after = slice.size();
      *start = clampToInt(from + before);
      *end = clampToInt(from + after);
      return;
    }
    case QAccessible::LineBoundary: {
      // A row as the box shows it, with the line's break behind its last row.
      const LogLayout& layout = view()->layout();
      const RowSpot spot = layout.spotOf(at);
      const Pos rowEnd = layout.rowEnd(spot);
      const bool last = spot.row + 1 == layout.rowCount(spot.line);
      *start = clampToInt(layout.rowStart(spot));
      *end = clampToInt(last && rowEnd < size ? rowEnd + 1 : rowEnd);
      return;
    }
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary: {
      const std::int64_t line = store.lineOf(at);
      const Pos lineStart = store.lineStart(line);
      const Pos lineEnd = lineStart + store.lineLength(line);
      *start = clampToInt(lineStart);
      *end = clampToInt(lineEnd < size ? lineEnd + 1 : lineEnd);
      return;
    }
    case QAccessible::NoBoundary:
      *start = 0;
      *end = clampToInt(size);
      return;
  }
  *start = *end = clampToInt(at);
}

QString LogViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const {
  *startOffset = *endOffset = -1;
  return answered(QString(), [&] {
    boundsAt(offset, boundaryType, startOffset, endOffset);
    return text(*startOffset, *endOffset);
  });
}

QString LogViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
  *startOffset = *endOffset = -1;
  return answered(QString(), [&] {
    int start = 0, end = 0;
    boundsAt(offset, boundaryType, &start, &end);
    if (start <= 0) {
      *startOffset = *endOffset = 0;
      return QString();
    }
    boundsAt(start - 1, boundaryType, startOffset, endOffset);
    return text(*startOffset, *endOffset);
  });
}

QString LogViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const {
  *startOffset = *endOffset = -1;
  return answered(QString(), [&] {
    int start = 0, end = 0;
    boundsAt(offset, boundaryType, &start, &end);
    if (end >= characterCount()) {
      *startOffset = *endOffset = characterCount();
      return QString();
    }
    boundsAt(end, boundaryType, startOffset, endOffset);
    return text(*startOffset, *endOffset);
  });
}

QRect LogViewAccessible::characterRect(int offset) const {
  return answered(QRect(), [&] {
    const LogView& v = *view();
    const LogLayout& layout = v.layout();
    const Pos at = std::clamp<Pos>(offset, 0, view()->log().store().size());
    const RowSpot spot = layout.spotOf(at);
    const int rows = v.rowsFromTop(spot);
    if (rows < 0 || rows * v.rowHeight() >= v.viewport()->height()) return QRect();
    const double left = LogView::kTextMargin + layout.xOf(at);
    const double width = at < layout.rowEnd(spot) ? layout.advanceOf(at) : 1;
    const QRect inViewport(static_cast<int>(std::floor(left)),
                           LogView::kTextMargin + rows * v.rowHeight(),
                           std::max(1, static_cast<int>(std::ceil(width))), v.rowHeight());
    return QRect(v.viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
  });
}

int LogViewAccessible::offsetAtPoint(const QPoint& point) const {
  return answered(-1, [&] {
    const LogView& v = *view();
    const LogLayout& layout = v.layout();
    const QPoint p = v.viewport()->mapFromGlobal(point);
    if (!v.viewport()->rect().contains(p) || p.y() < LogView::kTextMargin) return -1;
    const std::int64_t rows = (p.y() - LogView::kTextMargin) / std::max(1, v.rowHeight());
    std::int64_t moved = 0;
    const RowSpot spot = layout.stepRows(v.topRow(), rows, &moved);
    if (moved < rows) return -1;  // below the last row
    const double x = p.x() - LogView::kTextMargin;
    const Pos start = layout.rowStart(spot);
    const Pos end = layout.rowEnd(spot);
    // The character whose box holds the point, not the boundary nearest to it.
    Pos at = layout.posAt(spot, x);
    if (at > start && layout.xOf(at) > x) --at;
    if (at >= end || x < 0 || x >= layout.xOf(at) + layout.advanceOf(at)) return -1;
    return clampToInt(at);
  });
}

void LogViewAccessible::scrollToSubstring(int startIndex, int) {
  // The row that holds it comes to the top; the caret stays where it is.
  done([&] {
    const LogLayout& layout = view()->layout();
    const Pos at = std::clamp<Pos>(startIndex, 0, view()->log().store().size());
    const std::int64_t row = layout.rowNumber(layout.spotOf(at));
    view()->verticalScrollBar()->setValue(static_cast<int>(std::min<std::int64_t>(row, INT_MAX)));
  });
}

QString LogViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
  // One font and one colour throughout.
  *startOffset = 0;
  *endOffset = characterCount();
  (void)offset;
  return QString();
}

void LogViewAccessible::deleteText(int startOffset, int endOffset) {
  done([&] { view()->log().remove(startOffset, endOffset); });
}

void LogViewAccessible::insertText(int offset, const QString& text) {
  done([&] {
    view()->setCaret(offset);
    view()->insertText(text);
  });
}

void LogViewAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
  done([&] {
    view()->setCaret(startOffset);
    view()->setCaret(endOffset, true);
    if (text.isEmpty())
      view()->log().remove(std::min(startOffset, endOffset), std::max(startOffset, endOffset));
    else
      view()->insertText(text);
  });
}

QAccessibleInterface* logViewAccessibleFactory(const QString&, QObject* object) {
  if (auto* view = qobject_cast<LogView*>(object)) return new LogViewAccessible(view);
  return nullptr;
}

// ---- the events ----------------------------------------------------------------------------

LogViewEvents::LogViewEvents(LogView& view) : view_(view) {
  view_.log().setRemoving([this](Pos from, Pos to) { removing(from, to); });
}

LogViewEvents::~LogViewEvents() {
  view_.log().setRemoving({});
}

bool LogViewEvents::listening() const {
  return QAccessible::isActive();
}

void LogViewEvents::send(QAccessibleEvent& event) {
  QAccessible::updateAccessibility(&event);
}

void LogViewEvents::startPeriod() {
  if (!period_.isActive()) period_.start(kPeriodMs, this);
}

void LogViewEvents::removing(Pos from, Pos to) {
  if (!listening()) return;
  done([&] {
    // What is held back refers to the text as it is until now.
    flush();
    removedAt_ = from;
    removedSize_ = to - from;
    removed_ = view_.textOf(from, std::min(to, from + kMaxEventText));
  });
}

void LogViewEvents::textChanged(const log::ReceiveLog::Change& change) {
  if (!listening()) {
    heldSize_ = 0;
    caretHeld_ = false;
    return;
  }
  done([&] {
    if (change.removed > 0) {
      // A removal nobody told of beforehand (an undo, a redo) is told with as many object
      // replacement characters: its length is right, its text is gone.
      if (removedAt_ != change.at || removedSize_ != change.removed)
        removed_ =
            QString(std::min(change.removed, kMaxEventText), QChar::ObjectReplacementCharacter);
      QAccessibleTextRemoveEvent event(&view_, clampToInt(change.at), removed_);
      removed_.clear();
      removedAt_ = removedSize_ = -1;
      send(event);
    }
    if (change.added == 0) return;
    if (heldSize_ > 0 && change.at == heldAt_ + heldSize_) {
      heldSize_ += change.added;  // goes on where the text held back ends
      return;
    }
    if (heldSize_ > 0) {
      // Elsewhere: what is held back goes out first, where it now stands.
      if (change.at <= heldAt_) heldAt_ += change.added;
      flush();
    }
    if (period_.isActive()) {
      heldAt_ = change.at;
      heldSize_ = change.added;
      return;
    }
    sendInserted(change.at, change.added);
    startPeriod();
  });
}

void LogViewEvents::caretMoved() {
  if (!listening()) return;
  // Behind text held back, the caret waits for it; otherwise it is told at once.
  if (heldSize_ > 0) {
    caretHeld_ = true;
    return;
  }
  done([this] { sendCaret(); });
  startPeriod();
}

void LogViewEvents::sendCaret() {
  caretHeld_ = false;
  const int caret = clampToInt(view_.caret());
  // No selection is one state, wherever the caret is.
  const bool any = view_.hasSelection();
  const int selFrom = any ? clampToInt(view_.selectionStart()) : -1;
  const int selTo = any ? clampToInt(view_.selectionEnd()) : -1;
  if (selFrom != toldSelFrom_ || selTo != toldSelTo_) {
    toldSelFrom_ = selFrom;
    toldSelTo_ = selTo;
    QAccessibleTextSelectionEvent event(&view_, any ? selFrom : caret, any ? selTo : caret);
    event.setCursorPosition(caret);
    send(event);
  }
  if (caret != toldCaret_) {
    toldCaret_ = caret;
    QAccessibleTextCursorEvent event(&view_, caret);
    send(event);
  }
}

void LogViewEvents::sendInserted(Pos at, Pos size) {
  const Pos from = std::max(at, at + size - kMaxEventText);
  QAccessibleTextInsertEvent event(&view_, clampToInt(from), view_.textOf(from, at + size));
  send(event);
}

void LogViewEvents::flush() {
  done([this] {
    if (heldSize_ > 0) {
      const Pos size = heldSize_;
      heldSize_ = 0;
      sendInserted(heldAt_, size);
    }
    if (caretHeld_) sendCaret();
  });
}

void LogViewEvents::timerEvent(QTimerEvent* event) {
  if (event->timerId() != period_.timerId()) return QObject::timerEvent(event);
  // A quiet period ends the holding back: the next change is told at once.
  if (heldSize_ == 0 && !caretHeld_) {
    period_.stop();
    return;
  }
  if (listening()) flush();
  heldSize_ = 0;
  caretHeld_ = false;
}

}  // namespace porttool::logview
