#include "app/executable_path.h"
#include "base/win/wide_text.h"

#include <windows.h>

#include <vector>

namespace porttool::app {

std::string executablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A path that filled the buffer may have been cut: try again with room to spare.
    if (length < buffer.size()) return utf8FromWide(std::wstring_view(buffer.data(), length));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 4);
  }
}

}  // namespace porttool::app
