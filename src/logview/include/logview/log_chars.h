#pragma once

#include <array>

namespace porttool {
class CodePage;
}

namespace porttool::logview {

// The character each byte stands for outside the log, on the clipboard: its character in the
// code page, except that 0x00-0x1F and 0x7F are their control pictures (controlPictureOf in
// text/line_text.h, as the send lines show them), so that a received CR or LF never reads as a
// line break and a NUL is not lost.
using LogChars = std::array<char16_t, 256>;
LogChars logCharsFor(const CodePage& codePage);

}  // namespace porttool::logview
