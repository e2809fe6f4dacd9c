#pragma once

#include "receive/log_item.h"

#include <QString>

#include <array>
#include <span>

namespace porttool {
class CodePage;
}

namespace porttool::receive {

// What the line rule needs to know about the end of the log.
struct LogTail {
  int lines = 0;               // lines of the text; only "none" versus "some" matters to the rule
  int lastLength = 0;          // characters of the last line as shown: its last row when wrapped
  bool endsWithBreak = false;  // the text ends with CR LF (the last line is the one before it)
  bool operator==(const LogTail&) const = default;
};

// Where a batch goes: appended to the text, or in front of the text's final CR LF, which then
// stays last.
enum class LogPlace { AtEnd, BeforeFinalBreak };

struct LogInsertion {
  QString text;  // line breaks as CR LF
  LogPlace place = LogPlace::AtEnd;
  LogTail tail;  // the tail after the insertion
};

// The character each byte shows as with HEX off: its character in the code page, except that
// 0x00-0x1F and 0x7F show as their control pictures (U+2400 + byte, U+2421), so the text box
// neither breaks a line at a received CR or LF nor drops a NUL.
using LogChars = std::array<char16_t, 256>;
LogChars logCharsFor(const CodePage& codePage);

// The byte a control picture stands for, or -1 for any other character.
inline int controlPictureByte(char16_t c) {
  if (c >= 0x2400 && c <= 0x241F) return c - 0x2400;
  if (c == 0x2421) return 0x7F;
  return -1;
}

// The line rule over a batch: each item plus its comma, in order, exactly as one append per
// item would place it. Once the text ends with CR LF every insertion goes in front of that final
// break, so a whole batch is always one contiguous insertion at one place.
LogInsertion applyLineRule(const LogTail& tail, std::span<const LogItem> items,
                           const LogChars& chars);

}  // namespace porttool::receive
