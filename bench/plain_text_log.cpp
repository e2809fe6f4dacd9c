/*
 * Writes received bytes into a QPlainTextEdit as comma-ended items and turns the document back
 * into bytes for saving. appendBatch takes the state of the text's end from ownTail_, or measures
 * it with tail() when none is cached; ruleText builds the batch and advances that state, and one
 * edit inserts it. Scrolling to the new end is left to followEnd, which appendBatch calls itself
 * only when followNow is set.
 */
#include "plain_text_log.h"

#include "base/integer_text.h"
#include "text/code_page.h"
#include "text/line_text.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace porttool::bench {

namespace {

using log::LogItem;
using log::LogTail;

// The line rule over a batch, as text with CR LF breaks; `beforeBreak` when it goes in front of
// the text's final break.
QString ruleText(LogTail& tail, std::span<const LogItem> items, const logview::LogChars& chars,
                 bool& beforeBreak) {
  beforeBreak = tail.lines > 0 && tail.endsWithBreak;
  QString text;
  // Five characters is the most an item can take: CR, LF, two hex digits and a comma. The unused
  // rest is cut off at the end.
  text.resize(static_cast<qsizetype>(items.size()) * 5);
  char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
  char16_t* p = begin;
  for (const LogItem& item : items) {
    if (tail.lines == 0) {
      tail.lines = 1;
      tail.lastLength = 0;
    } else if (tail.lastLength >= log::kLogLineWidth) {
      *p++ = u'\r';
      *p++ = u'\n';
      ++tail.lines;
      tail.lastLength = 0;
    }
    if (item.hex) {
      *p++ = char16_t(kHexDigits[item.byte >> 4]);
      *p++ = char16_t(kHexDigits[item.byte & 15]);
    } else {
      *p++ = chars[item.byte];
    }
    *p++ = u',';
    // The width is tested before an item goes in, so a line one short of kLogLineWidth still takes
    // a whole hex item and ends two over.
    tail.lastLength += item.hex ? 3 : 2;
  }
  text.truncate(p - begin);
  return text;
}

}  // namespace

PlainTextLog::PlainTextLog(QPlainTextEdit& box, const CodePage& codePage)
    : box_(box), chars_(logview::logCharsFor(codePage)), byteOf_(0x10000, -1) {
  for (int b = 0; b < 256; ++b)
    byteOf_[codePage.toChar(static_cast<std::uint8_t>(b)).unicode()] = static_cast<std::int16_t>(b);
  // Runs second so that a control picture maps back to the byte it is shown for, even where the
  // first pass gave that character another byte.
  for (int b = 0; b < 256; ++b)
    if (byteOfControlPicture(chars_[b])) byteOf_[chars_[b]] = static_cast<std::int16_t>(b);
  box_.setReadOnly(false);
  box_.setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box_.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  box_.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box_.setUndoRedoEnabled(false);
  // The box is editable: a change made outside appendBatch drops the cached tail, and the next
  // batch measures it afresh.
  watch_ = QObject::connect(box_.document(), &QTextDocument::contentsChange, [this](int, int, int) {
    if (!appending_) ownTail_.reset();
  });
}

PlainTextLog::~PlainTextLog() {
  QObject::disconnect(watch_);
}

LogTail PlainTextLog::tail() const {
  LogTail tail;
  const QTextDocument* doc = box_.document();
  if (doc->isEmpty()) return tail;
  const QTextBlock last = doc->lastBlock();
  // A block's length counts its separator, so 1 means an empty last block.
  tail.endsWithBreak = doc->blockCount() > 1 && last.length() == 1;
  const QTextBlock line = tail.endsWithBreak ? last.previous() : last;
  tail.lines = doc->blockCount() - (tail.endsWithBreak ? 1 : 0);
  QTextLayout* layout = line.layout();
  // Called for its effect: asking for the rectangle makes the layout create the block's missing
  // lines.
  if (layout->lineCount() == 0) doc->documentLayout()->blockBoundingRect(line);
  const int textLength = line.length() - 1;
  // Counts from the last wrapped row, not the block's start: 100 characters whose last row starts
  // at 90 give 10.
  tail.lastLength = layout->lineCount() > 0
                        ? textLength - layout->lineAt(layout->lineCount() - 1).textStart()
                        : textLength;
  return tail;
}

void PlainTextLog::appendBatch(std::span<const LogItem> items, bool followNow) {
  if (items.empty()) return;
  QTextDocument* doc = box_.document();
  LogTail tail = ownTail_ ? *ownTail_ : this->tail();
  bool beforeBreak = false;
  const QString text = ruleText(tail, items, chars_, beforeBreak);
  QTextCursor cursor(doc);
  if (beforeBreak)
    cursor.setPosition(doc->lastBlock().position() - 1);
  else
    cursor.movePosition(QTextCursor::End);
  appending_ = true;
  cursor.insertText(text);
  appending_ = false;
  ownTail_ = tail;
  // The cursor stands after the inserted text, thus in front of a kept final break.
  lastEnd_ = cursor;
  followPending_ = true;
  if (followNow) followEnd();
}

void PlainTextLog::followEnd() {
  if (!followPending_) return;
  followPending_ = false;
  box_.setTextCursor(lastEnd_);
  box_.ensureCursorVisible();
}

void PlainTextLog::setPainting(bool on) {
  if (box_.updatesEnabled() != on) box_.setUpdatesEnabled(on);
}

void PlainTextLog::setText(std::string_view bytes) {
  QString text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      text += QChar(u'\n');
      ++i;
    } else {
      text += QChar(chars_[b]);
    }
  }
  box_.setPlainText(text);
  ownTail_.reset();
}

std::string PlainTextLog::bytes() const {
  const QString text = box_.document()->toRawText();
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()) + 64);
  for (const QChar ch : text) {
    const char16_t c = ch.unicode();
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == u'\n') {
      out += "\r\n";
      continue;
    }
    const std::int16_t b = byteOf_[c];
    // A character that no byte maps to is saved as a question mark.
    out += b >= 0 ? static_cast<char>(b) : '?';
  }
  return out;
}

}  // namespace porttool::bench
