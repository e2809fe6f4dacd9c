#pragma once

#include "log/receive_log.h"
#include "logview/log_chars.h"
#include "logview/log_wrap.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QClipboard>
#include <QFont>
#include <QRawFont>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class QMimeData;

namespace porttool {
class CodePage;
}

namespace porttool::logview {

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

  // Where the box reports an error it met while handling an event: called on a later turn of the
  // event loop, once for errors that come together. Without one they go to Qt's message handler.
  using ErrorReport = std::function<void(const std::string& message)>;
  void setErrorReport(ErrorReport report) { report_ = std::move(report); }

  // The text as the clipboard would get it.
  QString toPlainText() const;
  QString textOf(Pos from, Pos to) const;

  Pos caret() const { return caret_; }
  bool hasSelection() const { return caret_ != anchor_; }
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
  // The first line in sight (the scroll bar's value) and the row of it at the top.
  std::int64_t topLine() const { return topLine_; }

  // Where the rows of a line begin as the box shows it now.
  const std::vector<Pos>& rowsOf(std::int64_t line) const;
  // The characters of the code page as the box draws them, in pixels.
  const CharWidths& charWidths() const { return widths_; }
  // Whether the box draws the byte itself, as two hex digits in a frame.
  bool drawsAsMark(std::uint8_t byte) const { return marked_[byte]; }

  // Appends the batch by the line rule, all of it or (throwing) none of it. With followNow the
  // caret and the view go behind the new text at once, otherwise at the next followEnd().
  void appendBatch(std::span<const log::LogItem> items, bool followNow);
  // The caret behind the text of the last append, and the view following it, when that append
  // left them for later; otherwise nothing.
  void followEnd();
  // Whether the box paints: off while a flood is drained between two frames.
  void setPainting(bool on);

  // The caret in sight, scrolling as little as it takes.
  void ensureCaretVisible();

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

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
  struct Spot {  // a row of a line
    std::int64_t line = 0;
    std::int64_t row = 0;
  };

  void measureFont();
  void logChanged(const log::ReceiveLog::Change& change);
  void adjustScrollBar();
  void syncScrollBar();  // when changes left it behind
  int visibleRows() const;
  double wrapWidth() const;
  Spot spotOf(Pos pos) const;
  Pos rowStart(const Spot& spot) const;
  Pos rowEnd(const Spot& spot) const;  // behind its last character, in front of a line break
  std::int64_t rowCount(std::int64_t line) const;
  // Rows down (up, when negative), as far as the text goes; `moved` tells how far that was.
  Spot stepRows(Spot spot, std::int64_t rows, std::int64_t* moved = nullptr) const;
  double xOf(Pos pos) const;                    // within its row
  Pos posAt(const Spot& spot, double x) const;  // the nearest character boundary
  Pos posAt(const QPoint& point) const;         // in the viewport
  std::u16string cellsOf(const QString& text) const;
  std::u16string lineChars(std::int64_t line) const;
  void replaceSelection(const std::u16string& cells);
  void removeSelection();
  enum class Move {
    NextChar,
    PreviousChar,
    NextWord,
    PreviousWord,
    NextRow,
    PreviousRow,
    NextPage,
    PreviousPage,
    StartOfRow,
    EndOfRow,
    StartOfText,
    EndOfText,
  };
  void moveBy(Move move, bool keepAnchor);
  Pos wordStart(Pos pos) const;
  Pos wordEnd(Pos pos) const;
  bool isWordChar(char16_t c) const;
  void caretMoved();
  void scrollToSpot(Spot top);
  void keyPress(QKeyEvent* event);
  void paint();
  void deleteSelection();
  void setSelectionClipboard();
  // The selection as it is now, for the clipboard.
  QMimeData* selectionData();
  void pasteFrom(QClipboard::Mode mode);
  // Runs an event's work; what it throws ends there and is reported.
  template <typename F>
  void guard(F&& body) const noexcept;
  void reportLater(const char* what) const noexcept;
  void drawRow(QPainter& painter, const Spot& spot, double y, Pos selFrom, Pos selTo);

  log::ReceiveLog& log_;
  const CodePage& codePage_;
  LogChars pictures_;               // each byte's character on the clipboard
  std::array<QChar, 256> glyphs_;   // each byte's character as drawn
  std::array<bool, 256> marked_{};  // drawn as a frame with its hex digits
  CharWidths widths_{};
  static constexpr quint32 kNoGlyph = 0xFFFFFFFF;
  QRawFont rawFont_;  // the font's own glyphs, drawn in runs
  std::array<quint32, 256> glyphIndex_{};
  QFont markFont_;  // the marks' digits
  QRawFont markRaw_;
  std::array<quint32, 16> digitGlyph_{};
  std::array<double, 16> digitAdvance_{};
  double markWidth_ = 0;
  double markSqueeze_ = 1;  // how much narrower than the font has them the digits are drawn
  int rowHeight_ = 1;
  int ascent_ = 0;

  Pos caret_ = 0;
  Pos anchor_ = 0;
  double wantedX_ = -1;  // where Up and Down keep the caret, -1: where it is
  Pos followTo_ = 0;
  bool followPending_ = false;

  std::int64_t topLine_ = 0;
  std::int64_t topRow_ = 0;
  bool settingScroll_ = false;
  bool scrollBarStale_ = false;

  mutable std::unordered_map<std::int64_t, std::vector<Pos>> rows_;  // laid-out lines in sight
  QBasicTimer blink_;
  bool caretShown_ = false;
  QBasicTimer autoScroll_;
  QPoint dragPoint_;
  bool selecting_ = false;
  QString preedit_;

  ErrorReport report_;
  mutable bool reportPending_ = false;
  bool paintFailed_ = false;  // reported; the next failure of painting is not, until one succeeds
};

}  // namespace porttool::logview
