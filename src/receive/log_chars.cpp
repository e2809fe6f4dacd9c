#include "receive/log_chars.h"

#include "text/code_page.h"

namespace porttool::receive {

LogChars logCharsFor(const CodePage& codePage) {
  LogChars chars{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20)
      chars[b] = static_cast<char16_t>(0x2400 + b);
    else if (b == 0x7F)
      chars[b] = 0x2421;
    else
      chars[b] = codePage.toChar(static_cast<std::uint8_t>(b)).unicode();
  }
  return chars;
}

}  // namespace porttool::receive
