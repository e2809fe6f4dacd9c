#include "receive/receive_log.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace porttool::receive {

namespace {

// Shift+Enter would put a line separator inside a line, which the line rule does not see as a
// break but a saved file holds as CR LF; in the log every Enter starts a new line.
class PlainEnter final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        !(key->modifiers() & Qt::ShiftModifier))
      return false;
    QKeyEvent plain(QEvent::KeyPress, key->key(), key->modifiers() & ~Qt::ShiftModifier,
                    key->text(), key->isAutoRepeat(), static_cast<ushort>(key->count()));
    QCoreApplication::sendEvent(watched, &plain);
    return true;
  }
};

}  // namespace

ReceiveLog::ReceiveLog(QPlainTextEdit& box, const CodePage& codePage)
    : box_(box), codePage_(codePage), chars_(logCharsFor(codePage)), byteOf_(0x10000, -1) {
  for (int b = 0; b < 256; ++b)
    byteOf_[codePage.toChar(static_cast<std::uint8_t>(b)).unicode()] = static_cast<std::int16_t>(b);
  for (int b = 0; b < 256; ++b) {
    const int picture = chars_[b];
    if (controlPictureByte(static_cast<char16_t>(picture)) >= 0)
      byteOf_[picture] = static_cast<std::int16_t>(b);
  }

  box_.setReadOnly(false);
  box_.setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box_.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  box_.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box_.setUndoRedoEnabled(false);
  box_.installEventFilter(new PlainEnter(&box_));

  watch_ = QObject::connect(box_.document(), &QTextDocument::contentsChange, [this](int, int, int) {
    if (!appending_) ownTail_.reset();
  });
}

ReceiveLog::~ReceiveLog() {
  QObject::disconnect(watch_);
}

LogTail ReceiveLog::tail() const {
  LogTail tail;
  const QTextDocument* doc = box_.document();
  if (doc->isEmpty()) return tail;

  const QTextBlock last = doc->lastBlock();
  tail.endsWithBreak = doc->blockCount() > 1 && last.length() == 1;
  const QTextBlock line = tail.endsWithBreak ? last.previous() : last;
  tail.lines = doc->blockCount() - (tail.endsWithBreak ? 1 : 0);

  // The box may not have laid the block out since it last changed; asking the layout for the
  // block's rectangle does that, at the box's current width.
  QTextLayout* layout = line.layout();
  if (layout->lineCount() == 0) doc->documentLayout()->blockBoundingRect(line);
  const int textLength = line.length() - 1;
  if (layout->lineCount() > 0)
    tail.lastLength = textLength - layout->lineAt(layout->lineCount() - 1).textStart();
  else
    tail.lastLength = textLength;
  return tail;
}

void ReceiveLog::AppendToLog(std::span<const LogItem> items, Follow follow) {
  if (items.empty()) return;
  QTextDocument* doc = box_.document();
  // A remembered tail that disagrees with the document's end is not trusted.
  if (ownTail_) {
    const bool finalBreak = doc->blockCount() > 1 && doc->lastBlock().length() == 1;
    if (ownTail_->endsWithBreak != finalBreak || (ownTail_->lines == 0) != doc->isEmpty())
      ownTail_.reset();
  }
  const LogInsertion insertion = applyLineRule(ownTail_ ? *ownTail_ : tail(), items, chars_);

  QTextCursor cursor(doc);
  if (insertion.place == LogPlace::BeforeFinalBreak)
    cursor.setPosition(doc->lastBlock().position() - 1);
  else
    cursor.movePosition(QTextCursor::End);
  // One edit for the whole batch; the cursor turns each CR LF into one block break.
  appending_ = true;
  cursor.insertText(insertion.text);
  appending_ = false;
  ownTail_ = insertion.tail;
  lastEnd_ = cursor;
  followPending_ = true;
  if (follow == Follow::Now) FollowEnd();
}

void ReceiveLog::FollowEnd() {
  if (!followPending_) return;
  followPending_ = false;
  box_.setTextCursor(lastEnd_);
  box_.ensureCursorVisible();
}

void ReceiveLog::setPainting(bool on) {
  // The text and its scroll bars.
  if (box_.updatesEnabled() != on) box_.setUpdatesEnabled(on);
}

void ReceiveLog::Clear() {
  box_.clear();
  ownTail_.reset();
  followPending_ = false;
}

void ReceiveLog::SetText(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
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

std::string ReceiveLog::bytes() const {
  // The raw text: toPlainText() would turn a no-break space into a blank.
  const QString text = box_.document()->toRawText();
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()) + 64);
  const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
  const char16_t* const end = p + text.size();
  for (; p != end; ++p) {
    const char16_t c = *p;
    // Block breaks, and the line separator Shift+Enter types, are the text's line breaks.
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == u'\n') {
      out += "\r\n";
      continue;
    }
    const std::int16_t b = byteOf_[c];
    if (b >= 0) {
      out += static_cast<char>(b);
      continue;
    }
    // One character outside the code page is one "?", also when it takes two UTF-16 units.
    if (QChar::isHighSurrogate(c) && p + 1 != end && QChar::isLowSurrogate(p[1])) ++p;
    out += '?';
  }
  return out;
}

}  // namespace porttool::receive
