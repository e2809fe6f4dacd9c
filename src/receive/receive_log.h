#pragma once

#include "receive/log_feed.h"
#include "receive/log_item.h"
#include "receive/log_rule.h"
#include "text/code_page.h"

#include <QMetaObject>
#include <QTextCursor>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QPlainTextEdit;
class QWidget;

namespace porttool::receive {

// The receive log bound to its text box: the box's document is the only copy of the log.
class ReceiveLog final : public LogSink {
 public:
  // Sets up the box the way the log relies on: editable, wrapped at its width, a vertical scroll
  // bar always shown (so the wrap width never changes under the line rule), no horizontal one,
  // and no undo history (received data would pile up in it without bound, and an undo would
  // take back received bytes). Both references must outlive the log.
  ReceiveLog(QPlainTextEdit& box, const CodePage& codePage);
  ReceiveLog(const ReceiveLog&) = delete;
  ReceiveLog& operator=(const ReceiveLog&) = delete;
  ~ReceiveLog() override;

  // Appends each item and its comma by the 60-character line rule, as one edit at the end of the
  // document; the caret (and any selection with it) moves behind the new text and the view
  // follows it. Nothing at all happens for an empty batch.
  //
  // The end of the log is measured in the box (tail()) only when someone else changed the text
  // since the last append: the operator's typing, a clear, SetText. Otherwise the rule goes on
  // from the tail its last append left, so lines of received data hold 60 characters whatever
  // their glyphs' widths, and the text never depends on how the items were split into batches.
  //
  // Follow::Later leaves the caret and the view where they are until FollowEnd(): a window that
  // drains a flood follows once a frame rather than once a batch, as following (laying out and
  // scrolling to the new end) costs about as much as inserting the batch.
  enum class Follow { Now, Later };
  void AppendToLog(std::span<const LogItem> items, Follow follow = Follow::Now);

  // The caret behind the text of the last append, and the view following it, when that append
  // left them for later; otherwise nothing.
  void FollowEnd();

  // The log as a feed's sink: the box stops painting while a flood is drained between frames.
  void appendBatch(std::span<const LogItem> items, bool followNow) override {
    AppendToLog(items, followNow ? Follow::Now : Follow::Later);
  }
  void followEnd() override { FollowEnd(); }
  void setPainting(bool on) override;

  // Empties the log.
  void Clear();

  // Replaces the log's text with `bytes` (as read back by bytes()): CR LF pairs are line breaks,
  // other control bytes their pictures. The window sets the start-up text "\r\n" with it.
  void SetText(std::string_view bytes);

  // The log's text as it is saved: one byte per character, CR LF line ends, control pictures
  // back to their bytes, a character the code page lacks as "?".
  std::string bytes() const;

  // The end of the log as the line rule sees it: lines are the document's blocks, an empty
  // block behind the final break is no line, and the last line's length is that of its last
  // shown row when the box wraps it.
  LogTail tail() const;

 private:
  QPlainTextEdit& box_;
  const CodePage& codePage_;
  LogChars chars_;
  std::vector<std::int16_t> byteOf_;  // every UTF-16 unit to its byte, -1 when there is none
  std::optional<LogTail> ownTail_;    // the tail the last append left, until the text changes
  bool appending_ = false;
  QTextCursor lastEnd_;  // behind the last append's text; the document keeps it there
  bool followPending_ = false;
  QMetaObject::Connection watch_;
};

}  // namespace porttool::receive
