/*
 * Shows a log as wrapped rows of text in a scrolling box, where it can be selected, edited,
 * searched and read beside its arrival times. Changes to the log come back through the listener
 * set in the constructor, which moves the kept positions along, tells the layout what changed and
 * marks the scroll bar stale. Scrolling, painting and hit testing all count rows from top_, which
 * a change can leave past the end of the text, so it is clamped before rows are walked from it.
 * Appended text and the caret's move behind it are separate steps, so several batches can go in
 * before one follow. Event handlers pass work that may throw to guard, which turns an exception
 * into a report queued for the event loop.
 */
#include "logview/log_view.h"
#include "base/boundary.h"
#include "log_scroll_bar.h"
#include "logview/find_line.h"
#include "logview/log_clip.h"
#include "logview/log_view_accessible.h"
#include "text/code_page.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputDialog>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace porttool::logview {

namespace {

using Pos = LogView::Pos;
using Move = LogCursor::Move;

// The cell that ends a line in the store: Enter inserts one, and byteOf gives no byte for it.
constexpr char16_t kBreak = log::LogStore::kBreak;
// Space around the text inside the box, as a text document leaves it.
constexpr int kMargin = LogView::kTextMargin;
// Characters an input method is shown on either side of the caret, within its line: enough for
// any composition, and never a whole long line.
constexpr Pos kInputMethodContext = 1024;

// Row numbers are 64 bits wide and a scroll bar takes an int, so larger ones are held at the
// limit: 3,000,000,000 becomes 2,147,483,647.
int scrollValue(std::int64_t rows) {
  return static_cast<int>(std::clamp<std::int64_t>(rows, 0, INT32_MAX));
}

// Ctrl+Y (redo, as on Windows), Ctrl+Shift+Z (redo, as on Linux) and Ctrl+G (go to time)
// wherever the platform's own keys are other ones.
bool isOwnShortcut(QKeyEvent* e) {
  // Masked to three modifiers and then compared whole: a keypad flag does not spoil a match, while
  // Ctrl+Alt+Y is not taken for Ctrl+Y.
  const auto mods = e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  return (mods == Qt::ControlModifier && (e->key() == Qt::Key_Y || e->key() == Qt::Key_G)) ||
         (mods == (Qt::ControlModifier | Qt::ShiftModifier) && e->key() == Qt::Key_Z);
}

// The keys the box takes for itself, so that no shortcut of the window takes them first.
bool isEditingKey(QKeyEvent* e) {
  // A key accepted through this list comes back as an ordinary key press, so keyPress needs a
  // branch for each. One listed here without a branch there would do nothing in the box and still
  // be kept from the window's shortcuts.
  static const QKeySequence::StandardKey keys[] = {
      QKeySequence::Copy,
      QKeySequence::Cut,
      QKeySequence::Paste,
      QKeySequence::SelectAll,
      QKeySequence::Delete,
      QKeySequence::Backspace,
      QKeySequence::DeleteEndOfWord,
      QKeySequence::DeleteStartOfWord,
      QKeySequence::InsertParagraphSeparator,
      QKeySequence::InsertLineSeparator,
      QKeySequence::MoveToNextChar,
      QKeySequence::MoveToPreviousChar,
      QKeySequence::MoveToNextWord,
      QKeySequence::MoveToPreviousWord,
      QKeySequence::MoveToNextLine,
      QKeySequence::MoveToPreviousLine,
      QKeySequence::MoveToNextPage,
      QKeySequence::MoveToPreviousPage,
      QKeySequence::MoveToStartOfLine,
      QKeySequence::MoveToEndOfLine,
      QKeySequence::MoveToStartOfDocument,
      QKeySequence::MoveToEndOfDocument,
      QKeySequence::SelectNextChar,
      QKeySequence::SelectPreviousChar,
      QKeySequence::SelectNextWord,
      QKeySequence::SelectPreviousWord,
      QKeySequence::SelectNextLine,
      QKeySequence::SelectPreviousLine,
      QKeySequence::SelectNextPage,
      QKeySequence::SelectPreviousPage,
      QKeySequence::SelectStartOfLine,
      QKeySequence::SelectEndOfLine,
      QKeySequence::SelectStartOfDocument,
      QKeySequence::SelectEndOfDocument,
      QKeySequence::Undo,
      QKeySequence::Redo,
      QKeySequence::Find,
      QKeySequence::FindNext,
      QKeySequence::FindPrevious,
  };
  for (QKeySequence::StandardKey key : keys)
    if (e->matches(key)) return true;
  return isOwnShortcut(e);
}

// Keys such as Escape, Backspace and Tab carry a control character as their text, so a single one
// rules the whole string out.
bool isTypedText(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (c.category() == QChar::Other_Control) return false;
  return true;
}

}  // namespace

// The callbacks given to the log capture this view, and the destructor calls the log to take them
// back, so the log must outlive the view.
LogView::LogView(log::ReceiveLog& log, const CodePage& codePage, QWidget* parent)
    : QAbstractScrollArea(parent),
      log_(log),
      codePage_(codePage),
      pictures_(logCharsFor(codePage)),
      words_(wordCharsFor(codePage)),
      renderer_(codePage),
      layout_(log.store()),
      cursor_(log, layout_, words_),
      accessEvents_(std::make_unique<LogViewEvents>(*this)) {
  // adjustScrollBar casts the bar to this type without a check, so a bar of another type must not
  // be put in its place.
  setVerticalScrollBar(new LogScrollBar(this));
  // A bar that came and went would change the viewport's width, and with it where every line
  // wraps, just as the log outgrew a page.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Rows are wrapped to the width of the box, which leaves nothing to scroll sideways.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  // Qt sends input method events only to widgets with this attribute; without it composed text
  // would not reach inputMethodEvent.
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  // With the fill below, Qt lays the base colour before each paint, so paint itself does not clear
  // the box.
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  // Undo and redo depend on this listener too: they read the lastChange_ it leaves behind.
  log_.setListener([this](const log::ReceiveLog::Change& change) { logChanged(change); });
  log_.setRowMeasure([this](std::int64_t line) { return lastRowForRule(line); });
  // Before the scroll bar is set, since its page and range depend on the row height and the wrap
  // width.
  measureFont();
  adjustScrollBar();
  // Once for the program: Qt asks the factory for every object it has no interface for yet.
  static const bool accessible = (QAccessible::installFactory(logViewAccessibleFactory), true);
  (void)accessible;
}

// The accessibility events refer to this view, so they go while its other members are still whole.
// The log then drops the callbacks that would reach a destroyed view at its next change.
LogView::~LogView() {
  accessEvents_.reset();
  log_.setListener({});
  log_.setRowMeasure({});
}

// ---- text ----------------------------------------------------------------------------------

QString LogView::textOf(Pos from, Pos to) const {
  // Qualified, because inside the class the bare name would find this member and not the free
  // function.
  return logview::textOf(log_.store(), from, to, pictures_);
}

QString LogView::toPlainText() const {
  return textOf(0, log_.store().size());
}

QString LogView::selectedText() const {
  return textOf(cursor_.selectionStart(), cursor_.selectionEnd());
}

// ---- layout --------------------------------------------------------------------------------

void LogView::measureFont() {
  // The renderer takes the font first: the widths handed to the layout are its own.
  renderer_.setFont(font());
  layout_.setMetrics(renderer_.widths(), wrapWidth());
}

// At least 1, so that a box narrower than its margins still has a width to wrap to. textLeft takes
// in the times column, so showing or hiding it has to be followed by setMetrics.
double LogView::wrapWidth() const {
  return std::max(1, viewport()->width() - textLeft() - kMargin);
}

// Gives the number of characters in the line's last row, as the line's length less the offset
// where that row begins. A line of 250 characters with rows beginning at 0, 100 and 200 gives 50.
LogView::Pos LogView::lastRowForRule(std::int64_t line) const {
  const log::LogStore& store = log_.store();
  const Pos length = store.lineLength(line);
  if (!showTimes_) return length - rowsOf(line).back();
  // The rule sees the rows the text has without the times column, so showing times never
  // changes where received items go.
  const Pos start = store.lineStart(line);
  // What wrapWidth gives with the times column off, where textLeft is kMargin. The two must stay
  // in step, or the answer would depend on the column after all.
  const double width = std::max(1, viewport()->width() - 2 * kMargin);
  return length - wrapLine(store.text(start, start + length), renderer_.widths(), width).back();
}

// Whole rows only: 205 pixels between the margins and rows 20 high give 10. The floor of 1 keeps
// visibleRows() - 1, used for paging and for the last page, from going below zero.
int LogView::visibleRows() const {
  return std::max(1, (viewport()->height() - 2 * kMargin) / renderer_.rowHeight());
}

Pos LogView::posAt(const QPoint& point) const {
  // Floor, not a cast alone: a point 5 pixels above the first row, with rows 20 high, is at -0.25
  // and belongs to row -1, where a cast would give 0.
  const std::int64_t rows = static_cast<std::int64_t>(
      std::floor(static_cast<double>(point.y() - kMargin) / renderer_.rowHeight()));
  // Steps end at the first or last row, and moved tells how many were really taken. Above the
  // first row the point's x still picks a position in that row.
  std::int64_t moved = 0;
  const RowSpot spot = layout_.stepRows(top_, rows, &moved);
  // Below the last row: the end of the text.
  if (rows > 0 && moved < rows) return log_.store().size();
  return layout_.posAt(spot, point.x() - textLeft());
}

// ---- scrolling -----------------------------------------------------------------------------

RowSpot LogView::clampTop() {
  // The top of the last page: with rows 0 to 99 and 10 visible it is 99 - 9 = 90. A text shorter
  // than a page stops at its first row.
  const RowSpot lastPage = layout_.stepRows(layout_.lastRow(), -(visibleRows() - 1));
  // Done before rowCount is asked below, because after a removal top_ may name a line the text no
  // longer has.
  if (top_ > lastPage) top_ = lastPage;
  // A line laid out anew (at another width) may have fewer rows.
  top_.row = std::min(top_.row, layout_.rowCount(top_.line) - 1);
  return lastPage;
}

void LogView::adjustScrollBar() {
  // Clamped first, since both numbers given to the bar are taken from spots that must exist.
  const RowSpot lastPage = clampTop();
  // A new value makes the scroll area call scrollContentsBy. The flag turns that call away, so the
  // bar does not move the view it is being set from.
  settingScroll_ = true;
  // The maximum is the number of the last page's top row, so the bar at its end shows a full last
  // page: 90 for 100 rows with 10 visible.
  static_cast<LogScrollBar*>(verticalScrollBar())
      ->setAll(scrollValue(layout_.rowNumber(lastPage)), visibleRows(),
               scrollValue(layout_.rowNumber(top_)));
  settingScroll_ = false;
  scrollBarStale_ = false;
}

void LogView::scrollContentsBy(int, int dy) {
  if (settingScroll_) return;
  viewport()->update();
  guard([this, dy] {
    // A step or a page (the wheel, the bar's arrows, its trough, a slow drag) goes by rows from
    // where the view is; a jump goes to the row with that number, as far as rows are counted.
    QScrollBar* bar = verticalScrollBar();
    // dy is the old value less the new one: the bar going down by 3 arrives as -3 and becomes 3
    // rows forward.
    const std::int64_t rows = -static_cast<std::int64_t>(dy);
    // With a page of 40, a change of 40 is walked row by row from top_, and one of 41 is looked up
    // by number.
    if (std::abs(rows) <= bar->pageStep())
      top_ = layout_.stepRows(top_, rows);
    else
      top_ = layout_.spotAt(bar->value());
    // The view may have ended elsewhere than the bar's value says, at an end of the text for one,
    // so the bar is set from it again.
    adjustScrollBar();
  });
}

// Takes a spot past the last page too: adjustScrollBar clamps it, so callers need not.
void LogView::scrollToSpot(RowSpot top) {
  top_ = top;
  adjustScrollBar();
  viewport()->update();
}

// Gives -1 for a spot above the top. The walk is cut off just past the box, so a caret a million
// rows down costs no more than one just out of sight: with 10 rows visible the answer is at most
// 12, and exact only for spots nearer than that.
int LogView::rowsFromTop(const RowSpot& spot) const {
  if (spot < top_) return -1;
  RowSpot at = top_;
  int rows = 0;
  const int limit = visibleRows() + 1;
  while (rows <= limit && at != spot) {
    std::int64_t moved = 0;
    at = layout_.stepRows(at, 1, &moved);
    // No step was taken: the text ends here, and without this the loop would go round on the same
    // row.
    if (moved == 0) break;
    ++rows;
  }
  return rows;
}

// Compares spots and counts only whole rows, so a caret on a row cut off by the lower edge is not
// in view.
bool LogView::caretInView() const {
  const RowSpot caret = layout_.spotOf(cursor_.caret());
  if (caret < top_) return false;
  return caret <= layout_.stepRows(top_, visibleRows() - 1);
}

void LogView::ensureCaretVisible() {
  // The top as the text now allows, then where the caret wants it: the scroll bar is set once.
  if (scrollBarStale_) clampTop();
  const RowSpot caret = layout_.spotOf(cursor_.caret());
  // Moves the view no further than needed: a caret above the box becomes its top row, one below it
  // the last whole row.
  if (caret < top_) {
    scrollToSpot(caret);
  } else if (!caretInView()) {
    // With 10 rows visible and the caret on row 25 the top becomes 16, which shows rows 16 to 25.
    scrollToSpot(layout_.stepRows(caret, -(visibleRows() - 1)));
  } else {
    // Nothing to scroll, but a change may still have left the bar behind.
    syncScrollBar();
  }
}

QRect LogView::caretRect() const {
  const Pos caret = cursor_.caret();
  // Out of view, the rectangle lies outside the box: one row above its first, or just below its
  // rows, and not at the caret's true distance.
  const int rows = rowsFromTop(layout_.spotOf(caret));
  const int x = static_cast<int>(std::floor(textLeft() + layout_.xOf(caret)));
  return QRect(x, kMargin + rows * renderer_.rowHeight(), 1, renderer_.rowHeight());
}

// ---- following the log ---------------------------------------------------------------------

void LogView::logChanged(const log::ReceiveLog::Change& change) {
  // Kept for undo and redo, which place the caret from it once the log has called here.
  lastChange_ = change;
  const Pos size = log_.store().size();
  cursor_.logChanged(change);
  // A follow still waiting moves along with the text, so an edit in front of it does not leave it
  // pointing at the wrong place.
  followTo_ = positionAfter(change, followTo_, size);
  // The whole text went, so there is no end left to follow.
  if (change.removed > 0 && change.at == 0 && size == 0) followPending_ = false;
  // Rows in front of the change keep their layout.
  layout_.changed(change.at, change.added);
  // Text that went, or came in front of what the last paint showed: the next paint has nothing
  // to compare with.
  if (change.removed > 0 || change.at < paintedFrom_) {
    // The -1 in paintedChars_ fails the test for more than zero in paint, so the next paint does
    // not call the text turned over.
    paintedFrom_ = paintedTo_ = paintedChars_ = -1;
    addedSincePaint_ = 0;
    turnedOver_ = false;
  } else {
    // paint holds this against the number of characters it last showed, to tell whether all of
    // them may have been pushed out since.
    addedSincePaint_ += change.added;
  }
  // While a flood is drained between frames, the scroll bar waits for the next frame. The change
  // stands whatever laying it out meets: the scroll bar then waits for the next paint.
  scrollBarStale_ = true;
  viewport()->update();
  // An append that follows at once sets the bar when it follows.
  if (viewport()->updatesEnabled() && !followsNow_) guard([this] { adjustScrollBar(); });
  // Last, when caret and layout already fit the new text, as whoever is told may ask for either.
  accessEvents_->textChanged(change);
}

void LogView::syncScrollBar() {
  if (scrollBarStale_) adjustScrollBar();
}

void LogView::appendBatch(std::span<const log::LogItem> items, bool followNow) {
  if (items.empty()) return;
  // logChanged reads this while the batch goes in and leaves the bar alone; followEnd then sets it
  // once instead of twice.
  followsNow_ = followNow;
  // Left set by an exception, the flag would keep every later change from setting the bar at once.
  try {
    followTo_ = log_.AppendToLog(items);
  } catch (...) {
    followsNow_ = false;
    throw;
  }
  followsNow_ = false;
  // Without followNow the caret stays where it is until followEnd. More batches may come first,
  // and the follow then goes to where the last of them ended.
  followPending_ = true;
  if (followNow) followEnd();
}

void LogView::followEnd() {
  // Callers may ask at any time: with nothing to follow, only a bar that lags is brought up to
  // date.
  if (!followPending_) return syncScrollBar();
  // caretMoved below has the input method ask for the caret's rectangle, which is counted from
  // top_, so top_ must be a row of the text by then.
  if (scrollBarStale_) clampTop();
  followPending_ = false;
  cursor_.setCaret(followTo_);
  cursor_.forgetColumn();
  caretMoved();
  ensureCaretVisible();
}

void LogView::setPainting(bool on) {
  // The text only: its scroll bar waits by itself (scrollBarStale_) and repaints only when its
  // handle moves. Holding the whole box back would repaint every part of it at each frame.
  QWidget* text = viewport();
  // Turning updates on again makes Qt repaint the text, which shows in one go what came in
  // meanwhile.
  if (text->updatesEnabled() != on) text->setUpdatesEnabled(on);
  if (on) syncScrollBar();
}

// ---- caret and selection -------------------------------------------------------------------

void LogView::caretMoved() {
  // A caret that has just moved is shown at once, and its blinking starts over, so it does not
  // vanish while it travels.
  caretShown_ = true;
  // The flash time covers on and off together, so half of it is one phase: 1000 ms gives a switch
  // every 500. Zero or less means a caret that does not blink.
  if (hasFocus() && QApplication::cursorFlashTime() > 0)
    blink_.start(QApplication::cursorFlashTime() / 2, this);
  viewport()->update();
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
  accessEvents_->caretMoved();
}

// Does not scroll: callers that want the caret in view follow with ensureCaretVisible.
void LogView::setCaret(Pos pos, bool keepAnchor) {
  cursor_.setCaret(pos, keepAnchor);
  caretMoved();
}

void LogView::selectAll() {
  // The view stays where it is, although the caret may now be far from it.
  cursor_.selectAll();
  caretMoved();
  setSelectionClipboard();
}

QMimeData* LogView::selectionData() {
  // The clipboard owns the data and may keep it after the view is gone. The guarded pointer is
  // null by then, and an error met later is dropped.
  const QPointer<LogView> self(this);
  return new LogClipData(log_.store().excerpt(cursor_.selectionStart(), cursor_.selectionEnd()),
                         pictures_, [self](const char* what) {
                           if (self) self->reportLater(what);
                         });
}

void LogView::setSelectionClipboard() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // An empty selection leaves the clipboard as it was, so a click that drops the selection does
  // not lose what was selected before.
  if (hasSelection() && clipboard->supportsSelection())
    clipboard->setMimeData(selectionData(), QClipboard::Selection);
}

void LogView::copy() {
  if (hasSelection()) QGuiApplication::clipboard()->setMimeData(selectionData());
}

void LogView::cut() {
  if (!hasSelection()) return;
  // Before the removal, as the data is taken from the selection that is about to go.
  copy();
  cursor_.removeSelection();
}

void LogView::paste() {
  pasteFrom(QClipboard::Clipboard);
}

void LogView::pasteFrom(QClipboard::Mode mode) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // A stretch of a log this box's way goes in from the log itself, with no text made on the way.
  const auto* own = qobject_cast<const LogClipData*>(clipboard->mimeData(mode));
  // Data from elsewhere, or from a log shown with other characters, goes in as text and is turned
  // into this view's code page.
  if (!own || own->chars() != pictures_) return insertText(clipboard->text(mode));
  // Returns before the selection is touched, as insertText does for empty text: pasting nothing
  // deletes nothing.
  if (own->excerpt().size() == 0) return;
  cursor_.replaceSelection(own->excerpt());
  edited();
}

void LogView::edited() {
  caretMoved();
  ensureCaretVisible();
}

void LogView::deleteSelection() {
  cursor_.removeSelection();
  caretMoved();
}

template <typename F>
void LogView::guard(F&& body) const noexcept {
  // What body throws goes to reportLater, so callers carry on as if body had returned. It may have
  // stopped half way: a flag that must survive that, such as scrollBarStale_, is set before guard
  // is called.
  runGuarded(std::forward<F>(body), [this](const char* what) { reportLater(what); });
}

void LogView::reportLater(const char* what) const noexcept {
  // Errors that come before the report has gone out are one report.
  if (reportPending_) return;
  try {
    std::string message = what;
    auto* self = const_cast<LogView*>(this);
    // Queued, so the report runs from the event loop and not inside the paint or layout that
    // failed, where a dialog would start a nested loop. With the view as context, Qt drops the
    // call if the view is destroyed first.
    QMetaObject::invokeMethod(
        self,
        [self, message = std::move(message)] {
          try {
            if (self->report_)
              self->report_(message);
            else
              qWarning("%s", message.c_str());
          } catch (...) {
            std::fputs("porttool: an error could not be reported\n", stderr);
          }
          // Cleared after the report has returned, so errors met while a report is still on the
          // screen do not pile up behind it.
          self->reportPending_ = false;
        },
        Qt::QueuedConnection);
    // Set once the call is queued. If copying the message or queuing it throws, the flag stays
    // clear and the next error can still be reported.
    reportPending_ = true;
  } catch (...) {
    std::fputs("porttool: an error could not be reported\n", stderr);
  }
}

void LogView::insertText(const QString& text) {
  // An empty string would otherwise delete the selection and put nothing in its place.
  if (text.isEmpty()) return;
  cursor_.replaceSelection(logCharsOf(text, codePage_));
  edited();
}

// ---- keys ----------------------------------------------------------------------------------

bool LogView::event(QEvent* event) {
  // Qt asks with this event before it looks for a matching shortcut; accepting it brings the key
  // back as a plain key press. Typed characters are claimed too, but not with Ctrl or Alt, which
  // are left to the window unless the list has them.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (isEditingKey(key) || (isTypedText(key->text()) &&
                              !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void LogView::moveBy(Move move, bool keepAnchor) {
  // One row less than a page, so a row of the old page stays in sight: 10 visible rows page by 9.
  // The result is zero when no page was moved; otherwise the view goes the same number of rows,
  // which keeps the caret at its height in the box.
  const std::int64_t paged = cursor_.move(move, keepAnchor, visibleRows() - 1);
  // A page moves the view as far as the caret.
  if (paged != 0) scrollToSpot(layout_.stepRows(top_, paged));
  caretMoved();
  ensureCaretVisible();
  // Only a move that extends the selection changes what the selection clipboard should hold.
  if (keepAnchor) setSelectionClipboard();
}

void LogView::keyPressEvent(QKeyEvent* e) {
  guard([&] { keyPress(e); });
}

void LogView::keyPress(QKeyEvent* e) {
  // Each pair of keys makes the same move and differs in whether the anchor stays. The platform
  // decides which keys they are.
  static const struct {
    QKeySequence::StandardKey move, select;
    Move how;
  } moves[] = {
      {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Move::NextChar},
      {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Move::PreviousChar},
      {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, Move::NextWord},
      {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, Move::PreviousWord},
      {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Move::NextRow},
      {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Move::PreviousRow},
      {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Move::NextPage},
      {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Move::PreviousPage},
      {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Move::StartOfRow},
      {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Move::EndOfRow},
      {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Move::StartOfText},
      {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Move::EndOfText},
  };
  for (const auto& m : moves) {
    if (e->matches(m.move) || e->matches(m.select)) {
      moveBy(m.how, e->matches(m.select));
      return;
    }
  }
  if (e->matches(QKeySequence::SelectAll)) return selectAll();
  if (e->matches(QKeySequence::Copy)) return copy();
  if (e->matches(QKeySequence::Cut)) return cut();
  if (e->matches(QKeySequence::Paste)) return paste();
  const auto mods = e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  if (e->matches(QKeySequence::Redo) || (mods == Qt::ControlModifier && e->key() == Qt::Key_Y) ||
      (mods == (Qt::ControlModifier | Qt::ShiftModifier) && e->key() == Qt::Key_Z))
    return redo();
  if (e->matches(QKeySequence::Undo)) return undo();
  if (e->matches(QKeySequence::Find)) return findLine().open();
  // With the find line hidden there is no search to step through, so the key opens it instead.
  if (e->matches(QKeySequence::FindNext) || e->matches(QKeySequence::FindPrevious)) {
    FindLine& find = findLine();
    if (!find.isVisible()) return find.open();
    return find.step(e->matches(QKeySequence::FindPrevious));
  }
  if (mods == Qt::ControlModifier && e->key() == Qt::Key_G) return askGoToTime();
  // When there is no find line to close, Escape runs on to the ignore at the end and reaches the
  // parent.
  if (e->key() == Qt::Key_Escape && find_ && find_->isVisible()) return find_->close();
  if (e->matches(QKeySequence::Delete) || e->matches(QKeySequence::Backspace) ||
      e->matches(QKeySequence::DeleteEndOfWord) || e->matches(QKeySequence::DeleteStartOfWord) ||
      e->key() == Qt::Key_Backspace) {
    using Erase = LogCursor::Erase;
    // The word keys are tried before the fallback: Ctrl+Backspace also has Key_Backspace as its
    // key and would otherwise erase a single character.
    cursor_.erase(e->matches(QKeySequence::Delete)              ? Erase::NextChar
                  : e->matches(QKeySequence::DeleteEndOfWord)   ? Erase::NextWord
                  : e->matches(QKeySequence::DeleteStartOfWord) ? Erase::PreviousWord
                                                                : Erase::PreviousChar);
    edited();
    return;
  }
  // Enter, with Shift or without, types a line break.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    cursor_.replaceSelection(std::u16string(1, kBreak));
    edited();
    return;
  }
  if (isTypedText(e->text()) && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    // Typed characters one after the other are one step to undo.
    cursor_.replaceSelection(logCharsOf(e->text(), codePage_), true);
    edited();
    return;
  }
  // Left to the parent widget, as nothing here used the key.
  e->ignore();
}

// ---- mouse ---------------------------------------------------------------------------------

void LogView::mousePressEvent(QMouseEvent* e) {
  // The middle button pastes only where the platform has a selection clipboard; elsewhere it goes
  // to the base class.
  if (e->button() != Qt::LeftButton &&
      !(e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()))
    return QAbstractScrollArea::mousePressEvent(e);
  guard([&] {
    const Pos at = posAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton) {
      setCaret(at, e->modifiers().testFlag(Qt::ShiftModifier));
      cursor_.forgetColumn();
      // Set by a left press in the text alone, so a drag that began elsewhere selects nothing
      // here.
      selecting_ = true;
      dragPoint_ = e->position().toPoint();
      return;
    }
    // Moving the caret does not write to the selection clipboard, so the paste below still finds
    // what was selected before the click.
    setCaret(at);
    pasteFrom(QClipboard::Selection);
  });
}

void LogView::mouseMoveEvent(QMouseEvent* e) {
  if (!selecting_ || !(e->buttons() & Qt::LeftButton)) return;
  guard([&] {
    dragPoint_ = e->position().toPoint();
    setCaret(posAt(dragPoint_), true);
    // A pointer held still outside the box sends no more move events, so a timer goes on
    // scrolling, one row each 50 ms. It is not restarted while it runs, as constant small moves
    // would keep putting its next tick off.
    const bool outside = dragPoint_.y() < 0 || dragPoint_.y() > viewport()->height();
    if (outside && !autoScroll_.isActive())
      autoScroll_.start(50, this);
    else if (!outside)
      autoScroll_.stop();
  });
}

void LogView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    selecting_ = false;
    autoScroll_.stop();
    // Once, when the drag is over, and not at every move of the mouse.
    guard([this] { setSelectionClipboard(); });
  }
}

void LogView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  guard([&] {
    // selecting_ stays clear here, so moving the mouse before the second release does not change
    // the selected word.
    cursor_.selectWordAt(posAt(e->position().toPoint()));
    caretMoved();
    setSelectionClipboard();
  });
}

void LogView::contextMenuEvent(QContextMenuEvent* e) {
  guard([&] {
    QMenu menu(this);
    const bool selection = hasSelection();
    // The menu's actions run inside its own event loop, each at a boundary of its own.
    // Each entry with its mnemonic and, as a stock text box's menu has them, its key.
    const auto action = [&](const QString& text, const QKeySequence& key, auto work) {
      // The member pointer is captured by value, because the entry runs after this helper has
      // returned.
      QAction* a =
          menu.addAction(text, this, [this, work] { guard([this, work] { (this->*work)(); }); });
      a->setShortcut(key);
      a->setShortcutContext(Qt::WidgetShortcut);  // the box's keys stay the box's own
      a->setShortcutVisibleInContextMenu(true);
      return a;
    };
    action(tr("&Undo"), QKeySequence::Undo, &LogView::undo)->setEnabled(log_.canUndo());
    action(tr("&Redo"), QKeySequence::Redo, &LogView::redo)->setEnabled(log_.canRedo());
    menu.addSeparator();
    action(tr("Cu&t"), QKeySequence::Cut, &LogView::cut)->setEnabled(selection);
    action(tr("&Copy"), QKeySequence::Copy, &LogView::copy)->setEnabled(selection);
    // Whether there is text to paste, without making it: it may be the whole of a long log.
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    action(tr("&Paste"), QKeySequence::Paste, &LogView::paste)->setEnabled(clip && clip->hasText());
    action(tr("&Delete"), QKeySequence::Delete, &LogView::deleteSelection)->setEnabled(selection);
    menu.addSeparator();
    action(tr("Select &All"), QKeySequence::SelectAll, &LogView::selectAll)
        ->setEnabled(log_.store().size() > 0);
    menu.addSeparator();
    QAction* times = action(tr("Show t&imes"), QKeySequence(), &LogView::toggleTimes);
    times->setCheckable(true);
    times->setChecked(showTimes_);
    action(tr("Save &with times\u2026"), QKeySequence(), &LogView::requestSaveWithTimes)
        ->setEnabled(log_.store().size() > 0);
    action(tr("&Find\u2026"), QKeySequence::Find, &LogView::openFind);
    // The same condition askGoToTime tests for itself, as Ctrl+G gets there without the menu.
    action(tr("&Go to time\u2026"), QKeySequence(), &LogView::askGoToTime)
        ->setEnabled(log_.arrivalsKept() > 0);
    if (menuExtras_) {
      menu.addSeparator();
      menuExtras_(menu);
    }
    // Returns once the menu has closed, which is why the menu can live on the stack.
    menu.exec(e->globalPos());
  });
}

// ---- focus, blinking, input methods ------------------------------------------------------

void LogView::focusInEvent(QFocusEvent* e) {
  // The box already counts as focused here, so caretMoved starts the blinking and informs the
  // input method.
  guard([this] { caretMoved(); });
  QAbstractScrollArea::focusInEvent(e);
}

void LogView::focusOutEvent(QFocusEvent* e) {
  blink_.stop();
  caretShown_ = false;
  viewport()->update();
  QAbstractScrollArea::focusOutEvent(e);
}

void LogView::timerEvent(QTimerEvent* e) {
  // An inactive QBasicTimer has the id 0, which no timer event carries, so a stopped timer matches
  // nothing.
  if (e->timerId() == blink_.timerId()) {
    caretShown_ = !caretShown_;
    // Only the strip around the caret is repainted, a pixel wider on either side.
    guard([this] { viewport()->update(caretRect().adjusted(-1, 0, 1, 0)); });
  } else if (e->timerId() == autoScroll_.timerId()) {
    guard([this] {
      const int rows = dragPoint_.y() < 0 ? -1 : 1;
      // Scrolls first and then sets the caret from the new top. The pointer is clamped to the box,
      // so the selection grows with the scrolling and does not leap by the pointer's distance from
      // the box.
      scrollToSpot(layout_.stepRows(top_, rows));
      setCaret(posAt(QPoint(dragPoint_.x(), std::clamp(dragPoint_.y(), 0, viewport()->height()))),
               true);
    });
  } else {
    QAbstractScrollArea::timerEvent(e);
  }
}

void LogView::inputMethodEvent(QInputMethodEvent* e) {
  guard([&] {
    if (!e->commitString().isEmpty() || e->replacementLength() > 0) {
      // The replaced stretch is counted from the caret: at 100, a start of -3 and a length of 3
      // remove 97 to 100, and the new text goes in at 97. With a selection that step is left out,
      // and insertText replaces the selection.
      if (e->replacementLength() > 0 && !hasSelection()) {
        const Pos from = std::max<Pos>(cursor_.caret() + e->replacementStart(), 0);
        log_.remove(from, from + e->replacementLength());
        cursor_.setCaret(from);
      }
      insertText(e->commitString());
    }
    // Kept for painting alone: text still being composed is not in the log until it is committed.
    preedit_ = e->preeditString();
    viewport()->update();
  });
  e->accept();
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const {
  // Stays an invalid QVariant if the work below throws.
  QVariant answer;
  guard([&] {
    // The line around the caret, as far as an input method needs it: positions count from where
    // that stretch begins.
    const log::LogStore& store = log_.store();
    const Pos caret = cursor_.caret();
    const std::int64_t line = store.lineOf(caret);
    const Pos lineStart = store.lineStart(line);
    const Pos lineEnd = lineStart + store.lineLength(line);
    // With the caret 5000 characters into a line of 20,000 the stretch runs from 3976 to 6024, and
    // the caret's position in it is reported as 1024.
    const Pos from = std::max(lineStart, caret - kInputMethodContext);
    const Pos to = std::min(lineEnd, caret + kInputMethodContext);
    // An anchor or selection end outside the stretch is moved to its edge, so every answer counts
    // within the same surrounding text.
    const auto within = [&](Pos p) { return std::clamp(p, from, to); };
    switch (query) {
      case Qt::ImEnabled:
        answer = true;
        break;
      case Qt::ImCursorRectangle:
        // caretRect counts from the viewport, while the query is answered in the coordinates of
        // the whole box.
        answer = caretRect().translated(viewport()->pos());
        break;
      case Qt::ImFont:
        answer = font();
        break;
      case Qt::ImCursorPosition:
        answer = static_cast<int>(caret - from);
        break;
      case Qt::ImAnchorPosition:
        answer = static_cast<int>(within(cursor_.anchor()) - from);
        break;
      case Qt::ImSurroundingText:
        answer = textOf(from, to);
        break;
      case Qt::ImCurrentSelection:
        answer = textOf(within(cursor_.selectionStart()), within(cursor_.selectionEnd()));
        break;
      case Qt::ImHints:
        answer = static_cast<int>(Qt::ImhMultiLine);
        break;
      default:
        answer = QAbstractScrollArea::inputMethodQuery(query);
        break;
    }
  });
  return answer;
}

// ---- painting and geometry -----------------------------------------------------------------

void LogView::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange) {
    // Stored rows were wrapped with the old font's widths. Dropped outside the guard, they are
    // gone even if measuring the new font throws.
    layout_.clear();
    guard([this] {
      measureFont();
      adjustScrollBar();
    });
  }
  QAbstractScrollArea::changeEvent(e);
}

void LogView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // Before the bar is set, because the find line takes its height from the viewport, and
  // visibleRows counts what is left.
  if (find_ && find_->isVisible()) placeFindLine();
  layout_.setMetrics(renderer_.widths(), wrapWidth());
  // Set first, so that if the guarded call fails the next paint tries again.
  scrollBarStale_ = true;
  guard([this] { adjustScrollBar(); });
}

void LogView::paintEvent(QPaintEvent*) {
  // A box that cannot paint says so once, not at every paint until it can again.
  if (paintFailed_) {
    // Tries again silently. The first paint that succeeds clears the flag, after which a new
    // failure is reported again.
    try {
      paint();
      paintFailed_ = false;
    } catch (...) {
    }
    return;
  }
  // Set beforehand and cleared as the last step of the work, so it stays set exactly when paint
  // throws.
  paintFailed_ = true;
  guard([this] {
    paint();
    paintFailed_ = false;
  });
}

void LogView::paint() {
  // Comes before top_ is read below, since setting the bar also clamps it.
  syncScrollBar();
  QPainter painter(viewport());
  painter.setFont(font());
  const Pos selFrom = cursor_.selectionStart();
  const Pos selTo = cursor_.selectionEnd();
  RowSpot spot = top_;
  const int height = viewport()->height();
  const int rowHeight = renderer_.rowHeight();
  const std::vector<ShownRow> rows = shownRows();
  if (!rows.empty() && (rows.front().from != paintedFrom_ || rows.back().to != paintedTo_)) {
    // Worked out before paintedChars_ takes its new value: if the last paint showed 2000
    // characters and 2500 have come since, none of the old ones need still be on screen.
    turnedOver_ = paintedChars_ > 0 && addedSincePaint_ >= paintedChars_;
    paintedFrom_ = rows.front().from;
    paintedTo_ = rows.back().to;
    paintedChars_ = paintedTo_ - paintedFrom_;
    addedSincePaint_ = 0;
  }
  ink_.clear();  // what a paint that failed half way left
  // The marks and the times column go on before the text, so the text lies over the marks.
  paintMatches(painter, rows);
  if (showTimes_) paintTimes(painter, rows);
  const double left = textLeft();
  // Runs to the edge of the box and so draws a last row that is cut off, which visibleRows leaves
  // out. shownRows walks the same rows and must keep doing so, as the marks and times are placed
  // by it.
  for (double y = kMargin; y < height; y += rowHeight) {
    renderer_.drawRow(painter, palette(), log_.store(), layout_, spot, QPointF(left, y), selFrom,
                      selTo, &ink_);
    std::int64_t moved = 0;
    spot = layout_.stepRows(spot, 1, &moved);
    if (moved == 0) break;
  }
  renderer_.drawInk(painter, palette(), ink_);
  // Text being composed is shown in both phases of the blink; the bare caret in one.
  if (hasFocus() && (caretShown_ || !preedit_.isEmpty()) && caretInView()) {
    const QRect caret = caretRect();
    if (!preedit_.isEmpty()) {
      // What an input method is composing, underlined at the caret until it is committed.
      const QFontMetricsF metrics(font());
      const QRectF box(caret.left(), caret.top(), metrics.horizontalAdvance(preedit_) + 2,
                       rowHeight);
      // The composed text has no place in the layout, so it covers what stands behind the caret
      // instead of pushing it aside.
      painter.fillRect(box, palette().color(QPalette::Base));
      painter.setPen(palette().color(QPalette::Text));
      painter.drawText(QPointF(box.left() + 1, box.top() + renderer_.ascent()), preedit_);
      painter.drawLine(QPointF(box.left(), box.bottom() - 0.5),
                       QPointF(box.right(), box.bottom() - 0.5));
    } else {
      painter.fillRect(caret, palette().color(QPalette::Text));
    }
  }
}

// ---- undo, find, times ----------------------------------------------------------------------

void LogView::undo() {
  // The log calls logChanged before this returns, so lastChange_ is the undone step. Bringing back
  // 5 characters at 100 puts the caret at 105; taking typed text away from 100 adds nothing and
  // leaves it at 100.
  if (!log_.undo()) return;
  // The caret behind what came back, or where the text went.
  cursor_.setCaret(lastChange_.at + lastChange_.added, false);
  edited();
}

void LogView::redo() {
  if (!log_.redo()) return;
  cursor_.setCaret(lastChange_.at + lastChange_.added, false);
  edited();
}

FindLine& LogView::findLine() {
  // Made at first use. Until then find_ is null, which is why other methods test it before asking
  // whether it is visible.
  if (!find_) find_ = new FindLine(*this, codePage_);
  return *find_;
}

void LogView::openFind() {
  findLine().open();
}

void LogView::placeFindLine() {
  const bool shown = find_ && find_->isVisible();
  const int h = shown ? find_->sizeHint().height() : 0;
  // Set before the viewport's place and width are read below; a height of 0 gives the room back to
  // the text.
  setViewportMargins(0, 0, 0, h);
  if (shown) {
    // Under the text and beside the scroll bar, which runs the whole height of the box.
    const QRect area = contentsRect();
    // bottom() is the last pixel inside, hence the 1: with a bottom of 299 and a height of 30 the
    // line starts at 270 and fills 270 to 299.
    find_->setGeometry(viewport()->x(), area.bottom() + 1 - h, viewport()->width(), h);
  }
}

void LogView::showMatch(Pos from, Pos to) {
  // The anchor goes to the start and the caret to the end, so the match becomes the selection and
  // its end is what is scrolled into view.
  cursor_.setCaret(from, false);
  cursor_.setCaret(to, true);
  caretMoved();
  ensureCaretVisible();
  viewport()->update();
}

std::optional<std::uint8_t> LogView::byteOf(QChar c) const {
  // Anything that does not turn into exactly one cell, or turns into a line break, has no byte to
  // give.
  const std::u16string cells = logCharsOf(QString(c), codePage_);
  if (cells.size() != 1 || cells[0] == kBreak) return std::nullopt;
  // A character the code page lacks comes back as "?": only a "?" asked for is one.
  if (cells[0] == codePage_.toByte(QLatin1Char('?')).value_or(0x3F) && c != QLatin1Char('?'))
    return std::nullopt;
  return static_cast<std::uint8_t>(cells[0]);
}

// Wrapping, hit testing, the caret and painting all start from here, so they move together when
// the times column comes or goes.
int LogView::textLeft() const {
  return kMargin + (showTimes_ ? timesWidth_ : 0);
}

void LogView::relayout() {
  layout_.setMetrics(renderer_.widths(), wrapWidth());
  scrollBarStale_ = true;
  adjustScrollBar();
  viewport()->update();
}

void LogView::setShowTimes(bool on) {
  if (on == showTimes_) return;
  showTimes_ = on;
  const QFontMetrics metrics(font());
  // Room for a date where the log's times span more than one day.
  const QString widest = QStringLiteral("0000-00-00 00:00:00.000");
  // Measured for the longest label timeLabel makes, date included, plus two spaces. A fixed width
  // keeps the text from wrapping anew as labels with and without a date scroll by.
  timesWidth_ = metrics.horizontalAdvance(widest) + metrics.horizontalAdvance(QLatin1Char(' ')) * 2;
  relayout();
}

// The signal is sent here and not by setShowTimes, so code that sets the state itself is not told
// of it in return.
void LogView::toggleTimes() {
  setShowTimes(!showTimes_);
  emit showTimesToggled(showTimes_);
}

void LogView::requestSaveWithTimes() {
  emit saveWithTimesRequested();
}

QString LogView::timeLabel(std::int64_t time, std::optional<std::int64_t> above) const {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(time);
  const QString clock = at.toString(QStringLiteral("HH:mm:ss.zzz"));
  // A row at 14:05:09.250 shows only that when the row above is of the same day; after another
  // day, or with no time above, the date goes in front.
  if (above && QDateTime::fromMSecsSinceEpoch(*above).date() == at.date()) return clock;
  return at.toString(QStringLiteral("yyyy-MM-dd ")) + clock;
}

std::vector<LogView::ShownRow> LogView::shownRows() const {
  std::vector<ShownRow> rows;
  RowSpot spot = top_;
  const int height = viewport()->height();
  for (int y = kMargin; y < height; y += renderer_.rowHeight()) {
    // The end leaves out a line break, so an empty row has its start and end at the same position.
    rows.push_back({y, layout_.rowStart(spot), layout_.rowEnd(spot)});
    std::int64_t moved = 0;
    spot = layout_.stepRows(spot, 1, &moved);
    if (moved == 0) break;
  }
  return rows;
}

QPixmap LogView::timePicture(const QString& label) {
  const qreal ratio = viewport()->devicePixelRatioF();
  // Everything that changes how a label looks is in this key: font, colours, row height and screen
  // scale. When it differs, the kept pictures and the raw font are thrown away.
  const QString madeFor = font().key() + QLatin1Char('/') + QString::number(palette().cacheKey()) +
                          QLatin1Char('/') + QString::number(renderer_.rowHeight()) +
                          QLatin1Char('/') + QString::number(ratio);
  if (madeFor != timePicturesMadeFor_) {
    timePictures_.clear();
    timeFont_ = QRawFont();
    timePicturesMadeFor_ = madeFor;
  }
  // From the newest back, as neighbouring rows tend to ask for labels made lately.
  for (auto it = timePictures_.rbegin(); it != timePictures_.rend(); ++it)
    if (it->label == label) return it->picture;
  // The label's glyphs as the font has them, without laying the text out again: it is digits
  // and punctuation, one glyph each.
  if (!timeFont_.isValid()) timeFont_ = QRawFont::fromFont(font());
  const QList<quint32> glyphs = timeFont_.glyphIndexesForString(label);
  const QList<QPointF> advances = timeFont_.advancesForGlyphIndexes(glyphs);
  QList<QPointF> places;
  places.reserve(advances.size());
  double x = 0;
  for (const QPointF& advance : advances) {
    places.append(QPointF(x, renderer_.ascent()));
    x += advance.x();
  }
  const QSize size(static_cast<int>(std::ceil(x)) + 1, renderer_.rowHeight());
  // Made in device pixels: a label of 90 by 16 at a ratio of 2 is stored as 180 by 32 and still
  // drawn as 90 by 16.
  QPixmap picture(size * ratio);
  picture.setDevicePixelRatio(ratio);
  // Opaque, in the colour paintTimes gives the column, so the smoothed edges of the glyphs blend
  // into the right background.
  picture.fill(palette().color(QPalette::AlternateBase));
  {
    // In a block of its own, so that painting on the picture has ended before it is moved into the
    // store.
    QPainter painter(&picture);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    // Glyph 0 stands for a character the font lacks. Drawing the label as text then lets Qt fall
    // back to another font.
    if (timeFont_.isValid() && !glyphs.contains(0)) {
      QGlyphRun run;
      run.setRawFont(timeFont_);
      run.setGlyphIndexes(glyphs);
      run.setPositions(places);
      painter.drawGlyphRun(QPointF(), run);
    } else {
      painter.setFont(font());
      painter.drawText(QPointF(0, renderer_.ascent()), label);
    }
  }
  // Holds at most 64 pictures; the one made first goes, however lately it was used.
  if (timePictures_.size() >= 64) timePictures_.pop_front();
  timePictures_.push_back({label, std::move(picture)});
  return timePictures_.back().picture;
}

void LogView::paintTimes(QPainter& painter, const std::vector<ShownRow>& rows) {
  if (rows.empty()) return;
  painter.fillRect(QRect(0, 0, textLeft() - kMargin / 2, viewport()->height()),
                   palette().color(QPalette::AlternateBase));
  // The row above the top one decides whether the top one shows its date.
  std::optional<std::int64_t> above;
  // Above the very first row there is nothing, so above stays empty and that row shows its date.
  if (top_.line > 0 || top_.row > 0) {
    const RowSpot up = layout_.stepRows(top_, -1);
    above = log_.arrivalIn(layout_.rowStart(up), layout_.rowEnd(up));
  }
  // A row with the time of the one above shows the clock alone, as the one above may not.
  std::optional<std::int64_t> clockOf;
  QPixmap clock;
  for (const ShownRow& row : rows) {
    // An empty row would give an empty stretch; one position more takes in its line break, whose
    // arrival then counts for the row.
    const std::optional<std::int64_t> time =
        log_.arrivalIn(row.from, std::max(row.to, row.from + 1));
    // A row with no arrival leaves above as it is, so the next row that has one is compared with
    // the last time shown.
    if (!time) continue;
    // For three rows of one time with none above, the first gets the date and clock, the second a
    // clock alone that is kept, and the third draws the kept picture again without making a label.
    // This keeps a burst of rows with one time cheap.
    if (time != above || time != clockOf) {
      const QPixmap picture = timePicture(timeLabel(*time, above));
      painter.drawPixmap(QPointF(kMargin, row.y), picture);
      if (time == above) {
        clockOf = time;
        clock = picture;
      }
    } else {
      painter.drawPixmap(QPointF(kMargin, row.y), clock);
    }
    above = time;
  }
}

void LogView::paintMatches(QPainter& painter, const std::vector<ShownRow>& rows) {
  if (!find_ || !find_->isVisible() || rows.empty()) return;
  const Pos from = rows.front().from;
  // One further than the last row's end, so that a match on its line break is found too.
  const Pos to = rows.back().to + 1;
  // Starts 4096 characters early, to find matches that begin above the box and reach into it.
  const std::vector<log::FindMatch> matches = find_->matchesIn(std::max<Pos>(from - 4096, 0), to);
  const std::optional<log::FindMatch>& current = find_->current();
  const QColor all(255, 214, 0, 110);
  const QColor strong(255, 120, 0, 170);
  const double left = textLeft();
  for (const ShownRow& row : rows) {
    for (const log::FindMatch& m : matches) {
      const Pos a = std::max(m.from, row.from);
      const Pos b = std::min(m.to, row.to);
      // A match on a line break covers no characters of the row. For a row from 100 to 110 and a
      // match from 110 to 111, a and b are both 110, yet the match goes past the row's end, so it
      // is kept and drawn 4 pixels wide.
      if (a >= b && !(m.from <= row.to && m.to > row.to)) continue;
      const double x0 = left + layout_.xOf(a);
      const double x1 = b > a ? left + layout_.xOf(b) : x0 + 4;
      const bool isCurrent = current && current->from == m.from && current->to == m.to;
      painter.fillRect(QRectF(x0, row.y, std::max(2.0, x1 - x0), renderer_.rowHeight()),
                       isCurrent ? strong : all);
    }
  }
}

void LogView::goToTime(std::int64_t time) {
  // Near the end of the log the row cannot come to the top: scrollToSpot stops at the last page,
  // and the caret is then further down in the box.
  const Pos at = log_.firstArrivedFrom(time);
  cursor_.setCaret(at, false);
  caretMoved();
  // The row at the top of the box.
  scrollToSpot(layout_.spotOf(at));
  ensureCaretVisible();
}

void LogView::askGoToTime() {
  if (log_.arrivalsKept() == 0) return;
  bool ok = false;
  const QString text = QInputDialog::getText(
      this, tr("Go to time"),
      tr("Time (HH:MM:SS or HH:MM:SS.mmm), or date and time (YYYY-MM-DD HH:MM:SS.mmm):"),
      QLineEdit::Normal, QString(), &ok);
  if (!ok) return;
  // The log's first arrival supplies the day for a time typed without one. Text that cannot be
  // read gives no time, and the view stays where it is.
  const std::optional<std::int64_t> time =
      parseGoToTime(text, log_.arrivalIn(0, log_.store().size()));
  if (time) goToTime(*time);
}

std::optional<std::int64_t> parseGoToTime(const QString& typed, std::optional<std::int64_t> first) {
  const QString text = typed.trimmed();
  // A format has to fit the whole text, so a date alone falls through to the last one and means
  // midnight, in local time.
  for (const char* format : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss.z",
                             "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"}) {
    const QDateTime at = QDateTime::fromString(text, QLatin1String(format));
    if (at.isValid()) return at.toMSecsSinceEpoch();
  }
  for (const char* format : {"HH:mm:ss.zzz", "HH:mm:ss.z", "HH:mm:ss", "HH:mm"}) {
    const QTime clock = QTime::fromString(text, QLatin1String(format));
    if (!clock.isValid()) continue;
    // A time alone: the first time the clock read it since the log's first received byte.
    const QDateTime start =
        first ? QDateTime::fromMSecsSinceEpoch(*first) : QDateTime::currentDateTime();
    QDateTime at(start.date(), clock);
    // For a log that began at 23:50, a typed 00:10 lies before the start on that date and so means
    // the next day, while 23:55 stays on the first.
    if (first && at.toMSecsSinceEpoch() < *first) at = at.addDays(1);
    return at.toMSecsSinceEpoch();
  }
  return std::nullopt;
}

}  // namespace porttool::logview
