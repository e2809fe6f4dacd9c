/*
 * Translates between the log's cells, each a byte or kBreak, and the characters the clipboard
 * shows. logCharsFor() builds the byte-to-character table that textOf() reads on the way out;
 * logCharsOf() takes incoming text back to cells. Control pictures come before the code page in
 * both directions, so a control byte is still itself after a copy and a paste.
 */
#include "logview/log_chars.h"

#include "text/code_page.h"
#include "text/line_text.h"

namespace porttool::logview {

LogChars logCharsFor(const CodePage& codePage) {
  LogChars chars{};
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    chars[b] = controlPictureOf(byte).value_or(codePage.toChar(byte).unicode());
  }
  return chars;
}

WordChars wordCharsFor(const CodePage& codePage) {
  WordChars words{};
  // Control bytes below 0x20 keep the false they were initialised with, as 7F does.
  for (int b = 0x20; b < 256; ++b) {
    if (b == 0x7F) continue;
    const QChar c = codePage.toChar(static_cast<std::uint8_t>(b));
    words[b] = c.isLetterOrNumber() || c == u'_';
  }
  return words;
}

QString textOf(const log::LogStore& store, log::LogStore::Pos from, log::LogStore::Pos to,
               const LogChars& chars) {
  std::u16string cells;
  store.text(from, to, cells);
  QString text;
  text.resize(static_cast<qsizetype>(cells.size()));
  QChar* out = text.data();
  // kBreak is tested before the mask, which would make an ordinary byte of it.
  for (char16_t c : cells)
    *out++ = c == log::LogStore::kBreak ? QChar(u'\n') : QChar(chars[c & 0xFF]);
  return text;
}

std::u16string logCharsOf(const QString& text, const CodePage& codePage) {
  std::u16string cells;
  cells.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\r' || c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
      // CR and LF together are one break: "a\r\n\nb" becomes a, break, break, b.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      cells += log::LogStore::kBreak;
      continue;
    }
    if (const auto control = byteOfControlPicture(c.unicode())) {
      cells += static_cast<char16_t>(*control);
      continue;
    }
    if (const auto byte = codePage.toByte(c)) {
      cells += static_cast<char16_t>(*byte);
      continue;
    }
    // One character outside the code page is one "?", also when it takes two UTF-16 units.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    cells += u'?';
  }
  return cells;
}

}  // namespace porttool::logview
