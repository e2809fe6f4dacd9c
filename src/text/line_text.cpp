/*
 * Maps bytes to line text and back through the code page, with the control pictures laid over its
 * table in both directions.
 */
#include "text/line_text.h"

#include <algorithm>

namespace porttool {

QString lineText(const CodePage& page, std::string_view bytes) {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = text.data();
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    const std::optional<char16_t> picture = controlPictureOf(byte);
    *out++ = picture ? QChar(*picture) : page.toChar(byte);
  }
  return text;
}

std::string lineBytes(const CodePage& page, QStringView text) {
  std::string bytes = page.toBytes(text);
  // toBytes gives one byte per character, a surrogate pair being one character.
  std::size_t at = 0;
  // Here i counts UTF-16 units and at counts bytes: with a surrogate pair before U+240D, i is 2
  // and at is 1, so bytes[1] becomes 0D.
  for (qsizetype i = 0; i < text.size(); ++i, ++at) {
    if (const auto byte = byteOfControlPicture(text[i].unicode()))
      bytes[at] = static_cast<char>(*byte);
    else if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
      ++i;
  }
  return bytes;
}

QString withControlPictures(const QString& text) {
  const auto isRaw = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == kDeleteByte; };
  const auto first = std::find_if(text.cbegin(), text.cend(), isRaw);
  if (first == text.cend()) return text;
  QString out = text;
  // The search result points into text, so only its offset is carried over; begin() detaches out
  // and leaves the caller's string unchanged.
  for (auto it = out.begin() + (first - text.cbegin()); it != out.end(); ++it)
    if (isRaw(*it)) *it = QChar(*controlPictureOf(static_cast<std::uint8_t>(it->unicode())));
  return out;
}

}  // namespace porttool
