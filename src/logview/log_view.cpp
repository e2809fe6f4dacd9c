#include "logview/log_view.h"
#include "base/boundary.h"
#include "logview/log_clip.h"
#include "text/code_page.h"
#include "text/line_text.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace porttool::logview {

namespace {

using Pos = LogView::Pos;

constexpr char16_t kBreak = log::LogStore::kBreak;
// Space around the text inside the box, as a text document leaves it.
constexpr int kMargin = 4;
// Laid-out lines kept; a box shows a few dozen at a time.
constexpr std::size_t kMaxLaidOutLines = 4096;
// Characters an input method is shown on either side of the caret, within its line: enough for
// any composition, and never a whole long line.
constexpr Pos kInputMethodContext = 1024;
// Characters read at a time when looking for the edge of a word.
constexpr Pos kWordSlice = 256;

// A character that draws nothing a reader could tell from another: control characters, format
// characters such as the soft hyphen, private-use and unassigned code points (bytes the code
// page leaves undefined).
bool drawsNothing(QChar c) {
  switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return false;
  }
}

// The keys the box takes for itself, so that no shortcut of the window takes them first.
bool isEditingKey(QKeyEvent* e) {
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
  };
  for (QKeySequence::StandardKey key : keys)
    if (e->matches(key)) return true;
  return false;
}

bool isTypedText(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (c.category() == QChar::Other_Control) return false;
  return true;
}

}  // namespace

LogView::LogView(log::ReceiveLog& log, const CodePage& codePage, QWidget* parent)
    : QAbstractScrollArea(parent),
      log_(log),
      codePage_(codePage),
      pictures_(logCharsFor(codePage)) {
  for (int b = 0; b < 256; ++b) {
    glyphs_[b] = codePage.toChar(static_cast<std::uint8_t>(b));
    marked_[b] = b < 0x20 || b == 0x7F || drawsNothing(glyphs_[b]);
  }
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  log_.setListener([this](const log::ReceiveLog::Change& change) { logChanged(change); });
  log_.setRowMeasure(
      [this](std::int64_t line) { return log_.store().lineLength(line) - rowsOf(line).back(); });
  measureFont();
  adjustScrollBar();
}

LogView::~LogView() {
  log_.setListener({});
  log_.setRowMeasure({});
}

// ---- text ----------------------------------------------------------------------------------

QString LogView::textOf(Pos from, Pos to) const {
  std::u16string cells;
  log_.store().text(from, to, cells);
  QString text;
  text.resize(static_cast<qsizetype>(cells.size()));
  QChar* out = text.data();
  for (char16_t c : cells) *out++ = c == kBreak ? QChar(u'\n') : QChar(pictures_[c & 0xFF]);
  return text;
}

QString LogView::toPlainText() const {
  return textOf(0, log_.store().size());
}

QString LogView::selectedText() const {
  return textOf(std::min(caret_, anchor_), std::max(caret_, anchor_));
}

std::u16string LogView::cellsOf(const QString& text) const {
  std::u16string cells;
  cells.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\r' || c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      cells += kBreak;
      continue;
    }
    if (const auto control = byteOfControlPicture(c.unicode())) {
      cells += static_cast<char16_t>(*control);
      continue;
    }
    if (const auto byte = codePage_.toByte(c)) {
      cells += static_cast<char16_t>(*byte);
      continue;
    }
    // One character outside the code page is one "?", also when it takes two UTF-16 units.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    cells += u'?';
  }
  return cells;
}

std::u16string LogView::lineChars(std::int64_t line) const {
  const log::LogStore& store = log_.store();
  const Pos start = store.lineStart(line);
  return store.text(start, start + store.lineLength(line));
}

// ---- layout --------------------------------------------------------------------------------

void LogView::measureFont() {
  const QFontMetricsF metrics(font());
  rowHeight_ = std::max(1, static_cast<int>(std::ceil(metrics.height())));
  ascent_ = static_cast<int>(std::ceil(metrics.ascent()));
  // The marks' digits in a smaller face of the same font, so that a line of marked characters is
  // about as wide as a line of ordinary ones.
  markFont_ = font();
  if (font().pointSizeF() > 0)
    markFont_.setPointSizeF(std::max(5.0, font().pointSizeF() * 0.75));
  else
    markFont_.setPixelSize(std::max(7, static_cast<int>(std::lround(font().pixelSize() * 0.75))));
  const QFontMetricsF smallMetrics(markFont_);
  double digit = 0;
  for (char16_t c : u"0123456789ABCDEF") {
    if (c) digit = std::max(digit, smallMetrics.horizontalAdvance(QChar(c)));
  }
  // Hardly wider than the font's widest letter, so that a line of thirty of them with their
  // commas fits where a line of letters does: the digits are drawn narrower when they would not.
  const double widest = std::floor(metrics.horizontalAdvance(QChar(u'W')) * 1.15);
  markSqueeze_ = std::min(1.0, std::max(widest - 2, 4.0) / (2 * digit));
  markWidth_ = std::ceil(2 * digit * markSqueeze_ + 2);
  for (int b = 0; b < 256; ++b)
    widths_[b] = marked_[b] ? markWidth_ : metrics.horizontalAdvance(glyphs_[b]);
  // The glyphs of the font itself, drawn in runs; a character it lacks is drawn on its own.
  rawFont_ = QRawFont::fromFont(font());
  for (int b = 0; b < 256; ++b) {
    glyphIndex_[b] = kNoGlyph;
    if (marked_[b] || !rawFont_.isValid() || !rawFont_.supportsCharacter(glyphs_[b])) continue;
    const QList<quint32> index = rawFont_.glyphIndexesForString(QString(glyphs_[b]));
    if (index.size() == 1 && index[0] != 0) glyphIndex_[b] = index[0];
  }
  markRaw_ = QRawFont::fromFont(markFont_);
  for (int d = 0; d < 16; ++d) {
    const QList<quint32> index =
        markRaw_.glyphIndexesForString(QString(QChar(u"0123456789ABCDEF"[d])));
    digitGlyph_[d] = index.value(0);
    const QList<QPointF> advance = markRaw_.advancesForGlyphIndexes(index);
    digitAdvance_[d] = advance.isEmpty() ? 0 : advance[0].x();
  }
  rows_.clear();
}

double LogView::wrapWidth() const {
  return std::max(1, viewport()->width() - 2 * kMargin);
}

int LogView::visibleRows() const {
  return std::max(1, (viewport()->height() - 2 * kMargin) / rowHeight_);
}

const std::vector<Pos>& LogView::rowsOf(std::int64_t line) const {
  auto found = rows_.find(line);
  if (found != rows_.end()) return found->second;
  if (rows_.size() >= kMaxLaidOutLines) rows_.clear();
  return rows_.emplace(line, wrapLine(lineChars(line), widths_, wrapWidth())).first->second;
}

std::int64_t LogView::rowCount(std::int64_t line) const {
  return static_cast<std::int64_t>(rowsOf(line).size());
}

LogView::Spot LogView::spotOf(Pos pos) const {
  const log::LogStore& store = log_.store();
  Spot spot;
  spot.line = store.lineOf(pos);
  const std::vector<Pos>& rows = rowsOf(spot.line);
  const Pos offset = pos - store.lineStart(spot.line);
  spot.row = std::upper_bound(rows.begin(), rows.end(), offset) - rows.begin() - 1;
  return spot;
}

Pos LogView::rowStart(const Spot& spot) const {
  return log_.store().lineStart(spot.line) + rowsOf(spot.line)[static_cast<std::size_t>(spot.row)];
}

Pos LogView::rowEnd(const Spot& spot) const {
  const std::vector<Pos>& rows = rowsOf(spot.line);
  const log::LogStore& store = log_.store();
  const Pos start = store.lineStart(spot.line);
  if (spot.row + 1 < static_cast<std::int64_t>(rows.size()))
    return start + rows[static_cast<std::size_t>(spot.row + 1)];
  return start + store.lineLength(spot.line);
}

LogView::Spot LogView::stepRows(Spot spot, std::int64_t rows, std::int64_t* moved) const {
  const std::int64_t lines = log_.store().lineCount();
  std::int64_t steps = 0;
  for (; rows > 0; --rows, ++steps) {
    if (spot.row + 1 < rowCount(spot.line)) {
      ++spot.row;
    } else if (spot.line + 1 < lines) {
      ++spot.line;
      spot.row = 0;
    } else {
      break;
    }
  }
  for (; rows < 0; ++rows, ++steps) {
    if (spot.row > 0) {
      --spot.row;
    } else if (spot.line > 0) {
      --spot.line;
      spot.row = rowCount(spot.line) - 1;
    } else {
      break;
    }
  }
  if (moved) *moved = steps;
  return spot;
}

double LogView::xOf(Pos pos) const {
  const Spot spot = spotOf(pos);
  const Pos start = rowStart(spot);
  const std::u16string chars = log_.store().text(start, pos);
  double x = kMargin;
  for (char16_t c : chars) x += widths_[c & 0xFF];
  return x;
}

Pos LogView::posAt(const Spot& spot, double x) const {
  const Pos start = rowStart(spot);
  const Pos end = rowEnd(spot);
  const std::u16string chars = log_.store().text(start, end);
  double left = kMargin;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const double w = widths_[chars[i] & 0xFF];
    if (x < left + w / 2) return start + static_cast<Pos>(i);
    left += w;
  }
  return end;
}

Pos LogView::posAt(const QPoint& point) const {
  const std::int64_t rows =
      static_cast<std::int64_t>(std::floor(static_cast<double>(point.y() - kMargin) / rowHeight_));
  std::int64_t moved = 0;
  const Spot spot = stepRows(Spot{topLine_, topRow_}, rows, &moved);
  // Below the last row: the end of the text.
  if (rows > 0 && moved < rows) return log_.store().size();
  return posAt(spot, point.x());
}

// ---- scrolling -----------------------------------------------------------------------------

void LogView::adjustScrollBar() {
  const log::LogStore& store = log_.store();
  const std::int64_t lastLine = store.lineCount() - 1;
  const Spot last{lastLine, rowCount(lastLine) - 1};
  const Spot lastPage = stepRows(last, -(visibleRows() - 1));
  if (topLine_ > lastPage.line || (topLine_ == lastPage.line && topRow_ > lastPage.row)) {
    topLine_ = lastPage.line;
    topRow_ = lastPage.row;
  }
  QScrollBar* bar = verticalScrollBar();
  settingScroll_ = true;
  bar->setRange(0, static_cast<int>(std::min<std::int64_t>(lastPage.line, INT32_MAX)));
  bar->setPageStep(visibleRows());
  bar->setSingleStep(1);
  bar->setValue(static_cast<int>(std::min<std::int64_t>(topLine_, INT32_MAX)));
  settingScroll_ = false;
  scrollBarStale_ = false;
}

void LogView::scrollContentsBy(int, int) {
  if (settingScroll_) return;
  topLine_ = verticalScrollBar()->value();
  topRow_ = 0;
  viewport()->update();
  // At the bottom, the last row stands at the bottom of the box.
  if (verticalScrollBar()->value() == verticalScrollBar()->maximum()) {
    guard([this] {
      const std::int64_t lastLine = log_.store().lineCount() - 1;
      const Spot lastPage = stepRows({lastLine, rowCount(lastLine) - 1}, -(visibleRows() - 1));
      if (lastPage.line == topLine_) topRow_ = lastPage.row;
    });
  }
}

void LogView::scrollToSpot(Spot top) {
  topLine_ = top.line;
  topRow_ = top.row;
  adjustScrollBar();
  viewport()->update();
}

bool LogView::caretInView() const {
  const Spot caret = spotOf(caret_);
  const Spot top{topLine_, topRow_};
  if (caret.line < top.line || (caret.line == top.line && caret.row < top.row)) return false;
  const Spot bottom = stepRows(top, visibleRows() - 1);
  return caret.line < bottom.line || (caret.line == bottom.line && caret.row <= bottom.row);
}

void LogView::ensureCaretVisible() {
  syncScrollBar();
  const Spot caret = spotOf(caret_);
  const Spot top{topLine_, topRow_};
  if (caret.line < top.line || (caret.line == top.line && caret.row < top.row)) {
    scrollToSpot(caret);
  } else if (!caretInView()) {
    scrollToSpot(stepRows(caret, -(visibleRows() - 1)));
  }
}

QRect LogView::caretRect() const {
  const Spot caret = spotOf(caret_);
  // Rows from the top of the box to the caret's row, counted only as far as the box reaches.
  Spot spot{topLine_, topRow_};
  int rows = 0;
  const int limit = visibleRows() + 1;
  const bool above = caret.line < spot.line || (caret.line == spot.line && caret.row < spot.row);
  while (!above && rows <= limit && (spot.line != caret.line || spot.row != caret.row)) {
    std::int64_t moved = 0;
    spot = stepRows(spot, 1, &moved);
    if (moved == 0) break;
    ++rows;
  }
  if (above) rows = -1;
  const int x = static_cast<int>(std::floor(xOf(caret_)));
  return QRect(x, kMargin + rows * rowHeight_, 1, rowHeight_);
}

// ---- following the log ---------------------------------------------------------------------

void LogView::logChanged(const log::ReceiveLog::Change& change) {
  const Pos size = log_.store().size();
  // A text replaced as a whole (set, or cleared) starts with the caret at its beginning.
  const bool whole = change.at == 0 && change.added == size;
  const auto adjust = [&](Pos& p) {
    if (whole)
      p = 0;
    else if (p >= change.at + change.removed)
      p += change.added - change.removed;
    else if (p > change.at)
      p = change.at;
    p = std::clamp<Pos>(p, 0, size);
  };
  adjust(caret_);
  adjust(anchor_);
  adjust(followTo_);
  if (change.removed > 0 && change.at == 0 && size == 0) followPending_ = false;
  // Lines in front of the change keep their layout.
  const std::int64_t line = log_.store().lineOf(std::min(change.at, size));
  std::erase_if(rows_, [line](const auto& entry) { return entry.first >= line; });
  // While a flood is drained between frames, the scroll bar waits for the next frame. The change
  // stands whatever laying it out meets: the scroll bar then waits for the next paint.
  scrollBarStale_ = true;
  viewport()->update();
  if (updatesEnabled()) guard([this] { adjustScrollBar(); });
}

void LogView::syncScrollBar() {
  if (scrollBarStale_) adjustScrollBar();
}

void LogView::appendBatch(std::span<const log::LogItem> items, bool followNow) {
  if (items.empty()) return;
  followTo_ = log_.AppendToLog(items);
  followPending_ = true;
  if (followNow) followEnd();
}

void LogView::followEnd() {
  syncScrollBar();
  if (!followPending_) return;
  followPending_ = false;
  caret_ = anchor_ = followTo_;
  wantedX_ = -1;
  caretMoved();
  ensureCaretVisible();
}

void LogView::setPainting(bool on) {
  // The text and its scroll bar.
  if (updatesEnabled() != on) setUpdatesEnabled(on);
  if (on) syncScrollBar();
}

// ---- caret and selection -------------------------------------------------------------------

void LogView::caretMoved() {
  caretShown_ = true;
  if (hasFocus() && QApplication::cursorFlashTime() > 0)
    blink_.start(QApplication::cursorFlashTime() / 2, this);
  viewport()->update();
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
}

void LogView::setCaret(Pos pos, bool keepAnchor) {
  caret_ = std::clamp<Pos>(pos, 0, log_.store().size());
  if (!keepAnchor) anchor_ = caret_;
  caretMoved();
}

void LogView::selectAll() {
  anchor_ = 0;
  caret_ = log_.store().size();
  caretMoved();
  setSelectionClipboard();
}

QMimeData* LogView::selectionData() {
  const QPointer<LogView> self(this);
  return new LogClipData(log_.store().excerpt(std::min(caret_, anchor_), std::max(caret_, anchor_)),
                         pictures_, [self](const char* what) {
                           if (self) self->reportLater(what);
                         });
}

void LogView::setSelectionClipboard() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (hasSelection() && clipboard->supportsSelection())
    clipboard->setMimeData(selectionData(), QClipboard::Selection);
}

void LogView::copy() {
  if (hasSelection()) QGuiApplication::clipboard()->setMimeData(selectionData());
}

void LogView::cut() {
  if (!hasSelection()) return;
  copy();
  removeSelection();
}

void LogView::paste() {
  pasteFrom(QClipboard::Clipboard);
}

void LogView::pasteFrom(QClipboard::Mode mode) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // A stretch of a log this box's way goes in from the log itself, with no text made on the way.
  const auto* own = qobject_cast<const LogClipData*>(clipboard->mimeData(mode));
  if (!own || own->chars() != pictures_) return insertText(clipboard->text(mode));
  if (own->excerpt().size() == 0) return;
  // In behind the selection first, then the selection out: a paste that fails loses nothing.
  const Pos from = std::min(caret_, anchor_);
  const Pos to = std::max(caret_, anchor_);
  log_.insert(to, own->excerpt());
  log_.remove(from, to);
  caret_ = anchor_ = from + own->excerpt().size();
  wantedX_ = -1;
  caretMoved();
  ensureCaretVisible();
}

void LogView::removeSelection() {
  if (hasSelection()) log_.remove(std::min(caret_, anchor_), std::max(caret_, anchor_));
}

void LogView::deleteSelection() {
  removeSelection();
  caretMoved();
}

void LogView::replaceSelection(const std::u16string& cells) {
  // In behind the selection first, then the selection out: an insertion that fails loses nothing.
  const Pos from = std::min(caret_, anchor_);
  const Pos to = std::max(caret_, anchor_);
  log_.insert(to, cells);
  log_.remove(from, to);
  caret_ = anchor_ = from + static_cast<Pos>(cells.size());
  wantedX_ = -1;
  caretMoved();
  ensureCaretVisible();
}

template <typename F>
void LogView::guard(F&& body) const noexcept {
  runGuarded(std::forward<F>(body), [this](const char* what) { reportLater(what); });
}

void LogView::reportLater(const char* what) const noexcept {
  // Errors that come before the report has gone out are one report.
  if (reportPending_) return;
  try {
    std::string message = what;
    auto* self = const_cast<LogView*>(this);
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
          self->reportPending_ = false;
        },
        Qt::QueuedConnection);
    reportPending_ = true;
  } catch (...) {
    std::fputs("porttool: an error could not be reported\n", stderr);
  }
}

void LogView::insertText(const QString& text) {
  if (text.isEmpty()) return;
  replaceSelection(cellsOf(text));
}

bool LogView::isWordChar(char16_t c) const {
  if (c == kBreak) return false;
  const QChar ch = glyphs_[c & 0xFF];
  return !marked_[c & 0xFF] && (ch.isLetterOrNumber() || ch == u'_');
}

// Both read the line a slice at a time, only as far as the word goes: a line may be long.
Pos LogView::wordStart(Pos pos) const {
  const log::LogStore& store = log_.store();
  const Pos start = store.lineStart(store.lineOf(pos));
  if (pos == start) return pos > 0 ? pos - 1 : pos;  // over the line break in front
  bool inWord = false;                               // past the blanks in front of the word
  for (Pos end = pos; end > start;) {
    const Pos from = std::max(start, end - kWordSlice);
    const std::u16string chars = store.text(from, end);
    for (std::size_t i = chars.size(); i > 0; --i) {
      const bool word = isWordChar(chars[i - 1]);
      if (word) inWord = true;
      if (inWord && !word) return from + static_cast<Pos>(i);
    }
    end = from;
  }
  return start;
}

Pos LogView::wordEnd(Pos pos) const {
  const log::LogStore& store = log_.store();
  const std::int64_t line = store.lineOf(pos);
  const Pos end = store.lineStart(line) + store.lineLength(line);
  if (pos == end) return pos < store.size() ? pos + 1 : pos;  // over the line break
  bool inWord = false;
  for (Pos from = pos; from < end;) {
    const Pos to = std::min(end, from + kWordSlice);
    const std::u16string chars = store.text(from, to);
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const bool word = isWordChar(chars[i]);
      if (word) inWord = true;
      if (inWord && !word) return from + static_cast<Pos>(i);
    }
    from = to;
  }
  return end;
}

// ---- keys ----------------------------------------------------------------------------------

bool LogView::event(QEvent* event) {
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
  const Pos size = log_.store().size();
  Pos to = caret_;
  bool vertical = false;
  const Spot spot = spotOf(caret_);
  switch (move) {
    case Move::NextChar:
      // Without Shift, a selection collapses to its edge.
      to = hasSelection() && !keepAnchor ? std::max(caret_, anchor_) : std::min(caret_ + 1, size);
      break;
    case Move::PreviousChar:
      to = hasSelection() && !keepAnchor ? std::min(caret_, anchor_) : std::max<Pos>(caret_ - 1, 0);
      break;
    case Move::NextWord:
      to = wordEnd(caret_);
      break;
    case Move::PreviousWord:
      to = wordStart(caret_);
      break;
    case Move::StartOfRow:
      to = rowStart(spot);
      break;
    case Move::EndOfRow:
      to = rowEnd(spot);
      // The end of a wrapped row is where the next one starts: stop in front of it.
      if (spot.row + 1 < rowCount(spot.line) && to > rowStart(spot)) --to;
      break;
    case Move::StartOfText:
      to = 0;
      break;
    case Move::EndOfText:
      to = size;
      break;
    case Move::NextRow:
    case Move::PreviousRow:
    case Move::NextPage:
    case Move::PreviousPage: {
      vertical = true;
      if (wantedX_ < 0) wantedX_ = xOf(caret_);
      const std::int64_t page = std::max(1, visibleRows() - 1);
      const std::int64_t rows = move == Move::PreviousRow    ? -1
                                : move == Move::NextRow      ? 1
                                : move == Move::PreviousPage ? -page
                                                             : page;
      std::int64_t moved = 0;
      const Spot target = stepRows(spot, rows, &moved);
      // From the first row up, or the last row down: to the start or the end of the text.
      to = moved == 0 ? (rows < 0 ? 0 : size) : posAt(target, wantedX_);
      if (move == Move::PreviousPage || move == Move::NextPage)
        scrollToSpot(stepRows(Spot{topLine_, topRow_}, rows));
      break;
    }
  }
  if (!vertical) wantedX_ = -1;
  setCaret(to, keepAnchor);
  ensureCaretVisible();
  if (keepAnchor) setSelectionClipboard();
}

void LogView::keyPressEvent(QKeyEvent* e) {
  guard([&] { keyPress(e); });
}

void LogView::keyPress(QKeyEvent* e) {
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
  if (e->matches(QKeySequence::Undo) || e->matches(QKeySequence::Redo)) return;  // no history
  const Pos size = log_.store().size();
  if (e->matches(QKeySequence::Delete) || e->matches(QKeySequence::Backspace) ||
      e->matches(QKeySequence::DeleteEndOfWord) || e->matches(QKeySequence::DeleteStartOfWord) ||
      e->key() == Qt::Key_Backspace) {
    if (!hasSelection()) {
      if (e->matches(QKeySequence::Delete))
        anchor_ = std::min(caret_ + 1, size);
      else if (e->matches(QKeySequence::DeleteEndOfWord))
        anchor_ = wordEnd(caret_);
      else if (e->matches(QKeySequence::DeleteStartOfWord))
        anchor_ = wordStart(caret_);
      else
        anchor_ = std::max<Pos>(caret_ - 1, 0);
    }
    removeSelection();
    wantedX_ = -1;
    caretMoved();
    ensureCaretVisible();
    return;
  }
  // Enter, with Shift or without, types a line break.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    replaceSelection(std::u16string(1, kBreak));
    return;
  }
  if (isTypedText(e->text()) && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    insertText(e->text());
    return;
  }
  e->ignore();
}

// ---- mouse ---------------------------------------------------------------------------------

void LogView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton &&
      !(e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()))
    return QAbstractScrollArea::mousePressEvent(e);
  guard([&] {
    const Pos at = posAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton) {
      setCaret(at, e->modifiers().testFlag(Qt::ShiftModifier));
      wantedX_ = -1;
      selecting_ = true;
      dragPoint_ = e->position().toPoint();
      return;
    }
    setCaret(at);
    pasteFrom(QClipboard::Selection);
  });
}

void LogView::mouseMoveEvent(QMouseEvent* e) {
  if (!selecting_ || !(e->buttons() & Qt::LeftButton)) return;
  guard([&] {
    dragPoint_ = e->position().toPoint();
    setCaret(posAt(dragPoint_), true);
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
    guard([this] { setSelectionClipboard(); });
  }
}

void LogView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  guard([&] {
    const Pos at = posAt(e->position().toPoint());
    const log::LogStore& store = log_.store();
    const std::u16string around = store.text(at, std::min(at + 1, store.size()));
    Pos from = at;
    Pos to = std::min(at + 1, store.size());
    if (!around.empty() && isWordChar(around[0])) {
      from = wordStart(at + 1);
      to = wordEnd(at);
    }
    anchor_ = from;
    caret_ = to;
    caretMoved();
    setSelectionClipboard();
  });
}

void LogView::contextMenuEvent(QContextMenuEvent* e) {
  guard([&] {
    QMenu menu(this);
    const bool selection = hasSelection();
    // The menu's actions run inside its own event loop, each at a boundary of its own.
    const auto action = [&](const QString& text, auto work) {
      return menu.addAction(text, this, [this, work] { guard([this, work] { (this->*work)(); }); });
    };
    action(tr("Cu&t"), &LogView::cut)->setEnabled(selection);
    action(tr("&Copy"), &LogView::copy)->setEnabled(selection);
    // Whether there is text to paste, without making it: it may be the whole of a long log.
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    action(tr("&Paste"), &LogView::paste)->setEnabled(clip && clip->hasText());
    action(tr("Delete"), &LogView::deleteSelection)->setEnabled(selection);
    menu.addSeparator();
    action(tr("Select All"), &LogView::selectAll)->setEnabled(log_.store().size() > 0);
    menu.exec(e->globalPos());
  });
}

// ---- focus, blinking, input methods ------------------------------------------------------

void LogView::focusInEvent(QFocusEvent* e) {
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
  if (e->timerId() == blink_.timerId()) {
    caretShown_ = !caretShown_;
    guard([this] { viewport()->update(caretRect().adjusted(-1, 0, 1, 0)); });
  } else if (e->timerId() == autoScroll_.timerId()) {
    guard([this] {
      const int rows = dragPoint_.y() < 0 ? -1 : 1;
      scrollToSpot(stepRows(Spot{topLine_, topRow_}, rows));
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
      if (e->replacementLength() > 0 && !hasSelection()) {
        const Pos from = std::max<Pos>(caret_ + e->replacementStart(), 0);
        log_.remove(from, from + e->replacementLength());
        caret_ = anchor_ = from;
      }
      insertText(e->commitString());
    }
    preedit_ = e->preeditString();
    viewport()->update();
  });
  e->accept();
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const {
  QVariant answer;
  guard([&] {
    // The line around the caret, as far as an input method needs it: positions count from where
    // that stretch begins.
    const log::LogStore& store = log_.store();
    const std::int64_t line = store.lineOf(caret_);
    const Pos lineStart = store.lineStart(line);
    const Pos lineEnd = lineStart + store.lineLength(line);
    const Pos from = std::max(lineStart, caret_ - kInputMethodContext);
    const Pos to = std::min(lineEnd, caret_ + kInputMethodContext);
    const auto within = [&](Pos p) { return std::clamp(p, from, to); };
    switch (query) {
      case Qt::ImEnabled:
        answer = true;
        break;
      case Qt::ImCursorRectangle:
        answer = caretRect().translated(viewport()->pos());
        break;
      case Qt::ImFont:
        answer = font();
        break;
      case Qt::ImCursorPosition:
        answer = static_cast<int>(caret_ - from);
        break;
      case Qt::ImAnchorPosition:
        answer = static_cast<int>(within(anchor_) - from);
        break;
      case Qt::ImSurroundingText:
        answer = textOf(from, to);
        break;
      case Qt::ImCurrentSelection:
        answer = textOf(within(std::min(caret_, anchor_)), within(std::max(caret_, anchor_)));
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
    rows_.clear();
    guard([this] {
      measureFont();
      adjustScrollBar();
    });
  }
  QAbstractScrollArea::changeEvent(e);
}

void LogView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  rows_.clear();
  scrollBarStale_ = true;
  guard([this] { adjustScrollBar(); });
}

void LogView::drawRow(QPainter& painter, const Spot& spot, double y, Pos selFrom, Pos selTo) {
  const Pos start = rowStart(spot);
  const Pos end = rowEnd(spot);
  const std::u16string chars = log_.store().text(start, end);
  const QPalette& pal = palette();
  const QColor ink[2] = {pal.color(QPalette::Text), pal.color(QPalette::HighlightedText)};
  const QColor highlight = pal.color(QPalette::Highlight);
  // The row's glyphs go out in one run per colour, at the places this box gives them, so that
  // caret, selection and text always agree; [1] is the selected part.
  QList<quint32> glyphs[2], digits[2];
  QList<QPointF> places[2], digitPlaces[2];
  const double baseline = y + ascent_;
  const double digitBaseline = y + (rowHeight_ + markRaw_.ascent() - markRaw_.descent()) / 2;
  double x = kMargin;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(chars[i] & 0xFF);
    const double w = widths_[byte];
    const Pos pos = start + static_cast<Pos>(i);
    const int selected = pos >= selFrom && pos < selTo ? 1 : 0;
    if (selected) painter.fillRect(QRectF(x, y, w, rowHeight_), highlight);
    if (marked_[byte]) {
      // Light digits on a dark tile: a byte with no glyph of its own, plainly not a HEX item.
      QColor tile = ink[selected];
      tile.setAlphaF(0.72f);
      QPainterPath path;
      path.addRoundedRect(QRectF(x + 0.5, y + 1, w - 1, rowHeight_ - 2), 2, 2);
      painter.fillPath(path, tile);
      const int hi = byte >> 4, lo = byte & 15;
      // In the narrowed digits' own coordinates.
      double dx = (x + w / 2) / markSqueeze_ - (digitAdvance_[hi] + digitAdvance_[lo]) / 2;
      digits[selected] << digitGlyph_[hi] << digitGlyph_[lo];
      digitPlaces[selected] << QPointF(dx, digitBaseline);
      dx += digitAdvance_[hi];
      digitPlaces[selected] << QPointF(dx, digitBaseline);
    } else if (glyphIndex_[byte] != kNoGlyph) {
      glyphs[selected] << glyphIndex_[byte];
      places[selected] << QPointF(x, baseline);
    } else {
      // A character the font lacks: Qt finds another font that has it.
      painter.setPen(ink[selected]);
      painter.drawText(QPointF(x, baseline), QString(glyphs_[byte]));
    }
    x += w;
  }
  for (int selected : {0, 1}) {
    if (!glyphs[selected].isEmpty()) {
      QGlyphRun run;
      run.setRawFont(rawFont_);
      run.setGlyphIndexes(glyphs[selected]);
      run.setPositions(places[selected]);
      painter.setPen(ink[selected]);
      painter.drawGlyphRun(QPointF(), run);
    }
    if (!digits[selected].isEmpty()) {
      QGlyphRun run;
      run.setRawFont(markRaw_);
      run.setGlyphIndexes(digits[selected]);
      run.setPositions(digitPlaces[selected]);
      painter.save();
      painter.scale(markSqueeze_, 1);
      painter.setPen(selected ? highlight : pal.color(QPalette::Base));
      painter.drawGlyphRun(QPointF(), run);
      painter.restore();
    }
  }
  // A selected line break shows as a blank's width behind its line's last row.
  const bool lastRow = spot.row + 1 == rowCount(spot.line);
  if (lastRow && end >= selFrom && end < selTo && end < log_.store().size())
    painter.fillRect(QRectF(x, y, widths_[' '], rowHeight_), highlight);
}

void LogView::paintEvent(QPaintEvent*) {
  // A box that cannot paint says so once, not at every paint until it can again.
  if (paintFailed_) {
    try {
      paint();
      paintFailed_ = false;
    } catch (...) {
    }
    return;
  }
  paintFailed_ = true;
  guard([this] {
    paint();
    paintFailed_ = false;
  });
}

void LogView::paint() {
  syncScrollBar();
  QPainter painter(viewport());
  painter.setFont(font());
  const Pos selFrom = std::min(caret_, anchor_);
  const Pos selTo = std::max(caret_, anchor_);
  Spot spot{topLine_, topRow_};
  const int height = viewport()->height();
  for (double y = kMargin; y < height; y += rowHeight_) {
    drawRow(painter, spot, y, selFrom, selTo);
    std::int64_t moved = 0;
    spot = stepRows(spot, 1, &moved);
    if (moved == 0) break;
  }
  if (hasFocus() && (caretShown_ || !preedit_.isEmpty()) && caretInView()) {
    const QRect caret = caretRect();
    if (!preedit_.isEmpty()) {
      // What an input method is composing, underlined at the caret until it is committed.
      const QFontMetricsF metrics(font());
      const QRectF box(caret.left(), caret.top(), metrics.horizontalAdvance(preedit_) + 2,
                       rowHeight_);
      painter.fillRect(box, palette().color(QPalette::Base));
      painter.setPen(palette().color(QPalette::Text));
      painter.drawText(QPointF(box.left() + 1, box.top() + ascent_), preedit_);
      painter.drawLine(QPointF(box.left(), box.bottom() - 0.5),
                       QPointF(box.right(), box.bottom() - 0.5));
    } else {
      painter.fillRect(caret, palette().color(QPalette::Text));
    }
  }
}

}  // namespace porttool::logview
