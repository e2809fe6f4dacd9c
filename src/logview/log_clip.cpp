/*
 * Serves a log excerpt as plain text, built at the moment a program asks for it. retrieveData()
 * checks the format and has makeUtf8() or makeText() build the text under a guard. The result is
 * not kept, so a further request builds it again, but after one failure requests get an empty
 * value.
 */
#include "logview/log_clip.h"

#include "base/boundary.h"

#include <algorithm>
#include <array>

namespace porttool::logview {

namespace {

const QString& plainText() {
  static const QString format = QStringLiteral("text/plain");
  return format;
}

}  // namespace

LogClipData::LogClipData(log::LogExcerpt excerpt, const LogChars& chars, Failed failed)
    : excerpt_(std::move(excerpt)), chars_(chars), failed_(std::move(failed)) {}

QStringList LogClipData::formats() const {
  return {plainText()};
}

bool LogClipData::hasFormat(const QString& mimeType) const {
  return mimeType == plainText();
}

QVariant LogClipData::retrieveData(const QString& mimeType, QMetaType type) const {
  if (mimeType != plainText() || failedOnce_) return {};
  QVariant text;
  runGuarded(
      [&] {
        text = type.id() == QMetaType::QByteArray ? QVariant(makeUtf8()) : QVariant(makeText());
        // Reached only once the text is made; an exception leaves `text` invalid and the count as
        // it was.
        ++textsMade_;
      },
      [this](const char* what) {
        // Set before the failure is passed on, so that later requests stop at the check above
        // instead of failing and reporting again.
        failedOnce_ = true;
        if (failed_) failed_(what);
      });
  return text;
}

QString LogClipData::makeText() const {
  // One cell makes one UTF-16 unit, so this is the exact length.
  QString text(static_cast<qsizetype>(excerpt_.size()), Qt::Uninitialized);
  QChar* out = text.data();
  excerpt_.text([&](std::u16string_view part) {
    for (const char16_t c : part)
      *out++ = c == log::LogStore::kBreak ? QChar(u'\n') : QChar(chars_[c & 0xFF]);
  });
  return text;
}

QByteArray LogClipData::makeUtf8() const {
  // Each byte's character in UTF-8 as Qt encodes it, and the line break last.
  struct Code {
    // One UTF-16 unit takes at most three bytes in UTF-8, as U+2400 does.
    char bytes[4];
    int size;
  };
  std::array<Code, 257> code{};
  for (int b = 0; b <= 256; ++b) {
    const QByteArray utf8 = b == 256 ? QByteArray("\n") : QString(QChar(chars_[b])).toUtf8();
    code[b].size = static_cast<int>(std::min<qsizetype>(utf8.size(), 4));
    std::copy_n(utf8.constData(), code[b].size, code[b].bytes);
  }
  const auto codeOf = [&](char16_t c) -> const Code& {
    return code[c == log::LogStore::kBreak ? 256 : c & 0xFF];
  };
  // Measured first, so that the text is made in place at its size.
  qsizetype size = 0;
  excerpt_.text([&](std::u16string_view part) {
    for (const char16_t c : part) size += codeOf(c).size;
  });
  QByteArray text(size, Qt::Uninitialized);
  char* out = text.data();
  // This pass writes without a bounds check and relies on meeting the same characters as the
  // measuring pass.
  excerpt_.text([&](std::u16string_view part) {
    for (const char16_t c : part) {
      const Code& bytes = codeOf(c);
      out = std::copy_n(bytes.bytes, bytes.size, out);
    }
  });
  return text;
}

}  // namespace porttool::logview
