#pragma once

#include "log/receive_log.h"
#include "logview/log_chars.h"
#include "logview/log_cursor.h"
#include "logview/log_layout.h"
#include "logview/log_render.h"
#include "logview/log_wrap.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QClipboard>
#include <QPixmap>
#include <QRawFont>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace porttool::logview {
class FindLine;
}

namespace porttool {
class CodePage;
}

class QMenu;

namespace porttool::logview {

class LogViewEvents;

// The box that shows the receive log and lets the operator edit it: a scrollable, editable
// text box that lays out and paints only the lines in sight, so that a log of any length
// scrolls, selects and edits at once. Long lines wrap at its width; there is a vertical scroll
// bar (always shown, so the wrap width never changes under the line rule) and no horizontal
// one. Enter types a line break (with Shift too), Tab moves on to the next control, and there
// is no undo history (received data would pile up in it, and an undo would take back received
// bytes).
//
// Every character is one of the code page's 256: bytes that have no visible glyph of their own
// (control bytes, and code-page characters that draw nothing, such as a soft hyphen or a byte
// the code page leaves undefined) are drawn by the box as their value in two hex digits in a
// small frame, legible with any font and told apart from each other. The clipboard gets the
// code page's characters, control bytes as their Unicode control pictures (U+2400 + byte,
// U+2421 for 7F) and line breaks as "\n"; what is pasted or typed is taken back the same way,
// a character the code page lacks as "?". What is copied or selected goes there as it is at that
// moment, and its text is made only when a program asks for it (LogClipData), so that selecting
// or copying all of a long log costs next to nothing.
//
// The box handles events only: where the characters stand is the layout's (LogLayout), the caret,
// the selection and the edits at them the cursor's (LogCursor), how a row looks the renderer's
// (LogRenderer). The scroll bar counts rows; one turn of the wheel moves the text by rows, also
// through a line longer than many pages.
//
// No exception leaves the box's handlers: what one of them meets (no memory for a paste, a
// failing edit) ends that event, and the box goes on; the message is reported once, after the
// event, through the error report.
class LogView final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  using Pos = log::ReceiveLog::Pos;

  // Both references must outlive the box.
  LogView(log::ReceiveLog& log, const CodePage& codePage, QWidget* parent = nullptr);
  ~LogView() override;

  log::ReceiveLog& log() { return log_; }
  const LogLayout& layout() const { return layout_; }

  // Where the box reports an error it met while handling an event: called on a later turn of the
  // event loop, once for errors that come together. Without one they go to Qt's message handler.
  using ErrorReport = std::function<void(const std::string& message)>;
  void setErrorReport(ErrorReport report) { report_ = std::move(report); }

  // The text as the clipboard would get it.
  QString toPlainText() const;
  QString textOf(Pos from, Pos to) const;

  Pos caret() const { return cursor_.caret(); }
  bool hasSelection() const { return cursor_.hasSelection(); }
  Pos selectionStart() const { return cursor_.selectionStart(); }
  Pos selectionEnd() const { return cursor_.selectionEnd(); }
  QString selectedText() const;
  // Moves the caret, keeping the anchor where it is (a selection) or with it.
  void setCaret(Pos pos, bool keepAnchor = false);
  void selectAll();
  void copy();
  void cut();
  void paste();
  // Types text at the caret, over the selection.
  void insertText(const QString& text);
  // The caret's rectangle in the viewport, and whether it is in sight.
  QRect caretRect() const;
  bool caretInView() const;
  // The row at the top of the view: its line (topLine) and which row of it.
  std::int64_t topLine() const { return top_.line; }
  const RowSpot& topRow() const { return top_; }
  // Rows from the top of the view down to `spot`, counted only as far as the view reaches
  // (-1 above it).
  int rowsFromTop(const RowSpot& spot) const;
  // The rows' height, and the space between the viewport's edge and the text.
  int rowHeight() const { return renderer_.rowHeight(); }
  static constexpr int kTextMargin = 4;

  // Where the rows of a line begin as the box shows it now.
  const std::vector<Pos>& rowsOf(std::int64_t line) const { return layout_.rowsOf(line); }
  // The characters of the code page as the box draws them, in pixels.
  const CharWidths& charWidths() const { return renderer_.widths(); }
  // Whether the box draws the byte itself, as two hex digits in a frame.
  bool drawsAsMark(std::uint8_t byte) const { return renderer_.drawsAsMark(byte); }

  // Appends the batch by the line rule, all of it or (throwing) none of it. With followNow the
  // caret and the view go behind the new text at once, otherwise at the next followEnd().
  void appendBatch(std::span<const log::LogItem> items, bool followNow);
  // The caret behind the text of the last append, and the view following it, when that append
  // left them for later; otherwise nothing.
  void followEnd();
  // Whether the box paints: off while a flood is drained between two frames.
  void setPainting(bool on);
  // Whether the last paint that showed other rows than the one before came after a page of new
  // text: at least as many characters had come since as the paint before showed. Text that goes
  // (a clear, a deletion) or comes in front of the rows shown makes the next paint start afresh
  // (false). A paint of the same rows (the caret's blink) leaves the answer as it was.
  bool turnedOver() const { return turnedOver_; }

  // The caret in sight, scrolling as little as it takes.
  void ensureCaretVisible();

  // Entries its owner puts into the context menu, below the log's own.
  using MenuExtras = std::function<void(QMenu& menu)>;
  void setMenuExtras(MenuExtras extras) { menuExtras_ = std::move(extras); }

  // Takes back the last edit or does again the last one taken back, the caret behind it.
  void undo();
  void redo();

  // The find line (Ctrl+F), made when first asked for.
  FindLine& findLine();
  // Selects [from, to), the caret at its end, and scrolls it into sight.
  void showMatch(Pos from, Pos to);
  // The byte a character of the box's text stands for (a code-page character or a control
  // picture), nothing for one it cannot hold.
  std::optional<std::uint8_t> byteOf(QChar c) const;

  // The arrival times at the left of the rows (drawn beside the text, never part of it).
  void setShowTimes(bool on);
  bool showsTimes() const { return showTimes_; }
  // What the time column shows for a row holding [from, to) when the row above had `above`:
  // the time of its first received byte, the date in front where it is not that of `above`.
  QString timeLabel(std::int64_t time, std::optional<std::int64_t> above) const;
  // Moves the caret to the first row received at or after `time` (milliseconds since 1970).
  void goToTime(std::int64_t time);
  // Asks for a time (Ctrl+G) and goes there.
  void askGoToTime();

  // The rows in sight as they are painted: their top in the viewport and their characters.
  struct ShownRow {
    int y;
    Pos from;
    Pos to;
  };
  std::vector<ShownRow> shownRows() const;
  // Where the text begins in the viewport: behind the time column when it is shown.
  int textLeft() const;

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 signals:
  // The operator switched the time column on or off from the context menu.
  void showTimesToggled(bool on);
  // The operator asked to save with times from the context menu.
  void saveWithTimesRequested();

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  MenuExtras menuExtras_;
  void measureFont();
  void logChanged(const log::ReceiveLog::Change& change);
  void adjustScrollBar();
  // top_ where the text now lets it stand; the top of the last page.
  RowSpot clampTop();
  void syncScrollBar();  // when changes left it behind
  int visibleRows() const;
  double wrapWidth() const;
  // The length of the line's last row as the line rule counts it.
  Pos lastRowForRule(std::int64_t line) const;
  Pos posAt(const QPoint& point) const;  // in the viewport
  void moveBy(LogCursor::Move move, bool keepAnchor);
  void edited();  // after an edit at the caret
  void caretMoved();
  void scrollToSpot(RowSpot top);
  void keyPress(QKeyEvent* event);
  void paint();
  void paintTimes(QPainter& painter, const std::vector<ShownRow>& rows);
  void paintMatches(QPainter& painter, const std::vector<ShownRow>& rows);
  void placeFindLine();
  void toggleTimes();
  void requestSaveWithTimes();
  void openFind();
  friend class FindLine;
  void relayout();
  void deleteSelection();
  void setSelectionClipboard();
  // The selection as it is now, for the clipboard.
  QMimeData* selectionData();
  void pasteFrom(QClipboard::Mode mode);
  // Runs an event's work; what it throws ends there and is reported.
  template <typename F>
  void guard(F&& body) const noexcept;
  void reportLater(const char* what) const noexcept;

  log::ReceiveLog& log_;
  const CodePage& codePage_;
  LogChars pictures_;  // each byte's character on the clipboard
  WordChars words_;
  LogRenderer renderer_;
  // The glyphs of a paint's rows, drawn together; kept for the room its lists have made.
  LogRenderer::Ink ink_;
  LogLayout layout_;
  LogCursor cursor_;

  Pos followTo_ = 0;
  bool followPending_ = false;

  RowSpot top_;
  bool settingScroll_ = false;
  bool scrollBarStale_ = false;
  bool followsNow_ = false;  // an append under way follows its end as soon as it is in

  QBasicTimer blink_;
  bool caretShown_ = false;
  QBasicTimer autoScroll_;
  QPoint dragPoint_;
  bool selecting_ = false;
  QString preedit_;

  // What assistive technology is told of the box's changes.
  std::unique_ptr<LogViewEvents> accessEvents_;
  ErrorReport report_;
  mutable bool reportPending_ = false;
  bool paintFailed_ = false;
  // The text the last paint showed, from the first row's start to the last row's end, and how
  // many characters that is (-1: nothing to compare with); characters added since.
  Pos paintedFrom_ = -1;
  Pos paintedTo_ = -1;
  Pos paintedChars_ = -1;
  Pos addedSincePaint_ = 0;
  bool turnedOver_ = false;
  FindLine* find_ = nullptr;
  bool showTimes_ = false;
  int timesWidth_ = 0;
  // The time column's labels drawn last, as pictures: the rows of one batch share theirs, and a
  // picture goes on the screen much faster than its text is laid out again.
  struct TimePicture {
    QString label;
    QPixmap picture;
  };
  QPixmap timePicture(const QString& label);
  std::deque<TimePicture> timePictures_;
  QString timePicturesMadeFor_;  // the font, palette, row height and pixel ratio they show
  QRawFont timeFont_;            // the font they are drawn in
  log::ReceiveLog::Change
      lastChange_;  // reported; the next failure of painting is not, until one succeeds
};

// What Go to time takes: a date and time, or a time alone, which means the first time the clock
// read it at or after `first` (the log's first arrival). Nothing for text of neither form.
std::optional<std::int64_t> parseGoToTime(const QString& text, std::optional<std::int64_t> first);

}  // namespace porttool::logview
