#pragma once

// The receive log as it was kept before the log store: the whole text in a QPlainTextEdit's
// document, each batch inserted with one edit. The benchmark runs it beside the log store, in the
// same run, so that their figures compare on the same machine and load.

#include "log/receive_log.h"
#include "logview/log_chars.h"
#include "reception/log_feed.h"

#include <QMetaObject>
#include <QTextCursor>

#include <optional>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace porttool::bench {

class PlainTextLog final : public reception::LogSink {
 public:
  PlainTextLog(QPlainTextEdit& box, const CodePage& codePage);
  ~PlainTextLog() override;

  void appendBatch(std::span<const log::LogItem> items, bool followNow) override;
  void followEnd() override;
  void setPainting(bool on) override;

  void setText(std::string_view bytes);
  // The saved text, made whole in memory first, as saving did.
  std::string bytes() const;

 private:
  log::LogTail tail() const;

  QPlainTextEdit& box_;
  logview::LogChars chars_;
  std::vector<std::int16_t> byteOf_;
  std::optional<log::LogTail> ownTail_;
  bool appending_ = false;
  QTextCursor lastEnd_;
  bool followPending_ = false;
  QMetaObject::Connection watch_;
};

}  // namespace porttool::bench
