#pragma once

#include "log/log_store.h"
#include "logview/log_chars.h"

#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <QStringList>

#include <functional>

namespace porttool::logview {

// What the log puts on the clipboard and the selection: a stretch of it as it was when it was
// copied (an excerpt), whose text is made only when a program asks for it, and made anew each
// time, so that a long selection costs nothing while it waits and holds no copy of its text. The
// text is the one the box gives: each byte as its character in `chars`, a line break as "\n".
//
// A text that cannot be made (no memory for it) is nothing to the program that asked, and the
// rest of the program goes on: the failure is handed to `failed` once, and later requests get
// nothing at once rather than another long try.
class LogClipData final : public QMimeData {
  Q_OBJECT

 public:
  // Must not throw.
  using Failed = std::function<void(const char* what)>;

  LogClipData(log::LogExcerpt excerpt, const LogChars& chars, Failed failed = {});

  const log::LogExcerpt& excerpt() const { return excerpt_; }
  const LogChars& chars() const { return chars_; }
  // How many times its text has been made.
  int textsMade() const { return textsMade_; }

  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  QString makeText() const;
  // The same text in UTF-8, made straight from the log: a program on another end of the
  // clipboard asks for bytes, and a wide copy on the way would double what it costs.
  QByteArray makeUtf8() const;

  log::LogExcerpt excerpt_;
  LogChars chars_;
  Failed failed_;
  mutable int textsMade_ = 0;
  mutable bool failedOnce_ = false;
};

}  // namespace porttool::logview
