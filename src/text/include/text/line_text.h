#pragma once

#include "text/code_page.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace porttool {

// The text of a send line and of a recent slot, as the window shows it: every byte is its
// character in the code page, except the control bytes 00-1F and 7F, which show as their
// control pictures (U+2400 + byte, U+2421 for 7F), as in the receive log. A line copied from the
// log therefore goes back out as the bytes it shows, and no line break, NUL or byte 26 ever
// stands raw in a line.

inline constexpr char16_t kFirstControlPicture = 0x2400;  // NUL
inline constexpr char16_t kDeleteControlPicture = 0x2421;
inline constexpr std::uint8_t kDeleteByte = 0x7F;

// The control picture of a byte, nothing for a byte that is no control byte. Inline: a settings
// slot or a line of megabytes goes through it byte by byte.
constexpr std::optional<char16_t> controlPictureOf(std::uint8_t byte) {
  if (byte < 0x20) return static_cast<char16_t>(kFirstControlPicture + byte);
  if (byte == kDeleteByte) return kDeleteControlPicture;
  return std::nullopt;
}
// The control byte a picture stands for, nothing for any other character.
constexpr std::optional<std::uint8_t> byteOfControlPicture(char16_t c) {
  if (c >= kFirstControlPicture && c < kFirstControlPicture + 0x20)
    return static_cast<std::uint8_t>(c - kFirstControlPicture);
  if (c == kDeleteControlPicture) return kDeleteByte;
  return std::nullopt;
}

// Bytes as a line shows them: control pictures for the control bytes.
QString lineText(const CodePage& page, std::string_view bytes);

// The bytes a line sends: a control picture is its byte, a raw control character (pasted) its
// byte in the code page, any other character its byte in the code page or "?" when it lacks it.
std::string lineBytes(const CodePage& page, QStringView text);

// The same text with each raw control character (U+0000-U+001F, U+007F) replaced by its picture;
// one character for one, so positions in the text stay where they were. A text without any is
// handed back as it is, without a copy.
QString withControlPictures(const QString& text);

}  // namespace porttool
