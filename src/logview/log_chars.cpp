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

}  // namespace porttool::logview
