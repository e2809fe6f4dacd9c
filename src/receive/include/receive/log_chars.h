#pragma once

#include <array>

namespace porttool {
class CodePage;
}

namespace porttool::receive {

// The character each byte stands for outside the log, on the clipboard: its character in the
// code page, except that 0x00-0x1F and 0x7F are their control pictures (U+2400 + byte, U+2421),
// so that a received CR or LF never reads as a line break and a NUL is not lost.
using LogChars = std::array<char16_t, 256>;
LogChars logCharsFor(const CodePage& codePage);

// The byte a control picture stands for, or -1 for any other character.
inline int controlPictureByte(char16_t c) {
  if (c >= 0x2400 && c <= 0x241F) return c - 0x2400;
  if (c == 0x2421) return 0x7F;
  return -1;
}

}  // namespace porttool::receive
