/*
 * Fetches the system's message for an error code and trims its end, falling back to the number.
 */
#include "base/win/system_reason.h"

#include "base/win/wide_text.h"

#include <windows.h>

namespace porttool {

std::string systemReason(unsigned long code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the call stores a pointer to its own buffer in text, hence the cast and
  // the LocalFree().
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = n > 0 && text ? utf8FromWide(std::wstring_view(text, n)) : std::string();
  ::LocalFree(text);
  while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' ' ||
                            words.back() == '.'))
    words.pop_back();
  if (words.empty()) words = "error " + std::to_string(code);
  return words;
}

}  // namespace porttool
