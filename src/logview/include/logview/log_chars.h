#pragma once

#include "log/log_store.h"

#include <QString>

#include <array>
#include <string>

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

// Which of the 256 characters belong to words, for word moves: the code page's letters and
// digits, and "_".
using WordChars = std::array<bool, 256>;
WordChars wordCharsFor(const CodePage& codePage);

// The text of the store's [from, to) as the clipboard gets it: each character as `chars` has it,
// a line break as "\n".
QString textOf(const log::LogStore& store, log::LogStore::Pos from, log::LogStore::Pos to,
               const LogChars& chars);
// A text taken back into the log's characters: a line break (CR LF, CR, LF, the Unicode line and
// paragraph separators) as one, a control picture as its byte, any other character as its byte
// in the code page, and one the code page lacks as "?".
std::u16string logCharsOf(const QString& text, const CodePage& codePage);

}  // namespace porttool::logview
