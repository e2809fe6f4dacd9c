#include "app/process.h"

#include "app/arguments.h"
#include "base/win/wide_text.h"

#include <windows.h>

#include <cstdio>

namespace porttool::app {

void prepareProcess() {
  // A windowed program has no console; started from one, it may write there. What it writes is
  // the few lines for the operator's terminal (an unknown code page, why a port would not open).
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    std::FILE* ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stderr);
  }
}

std::vector<std::string> programArguments(int, const char* const*) {
  const wchar_t* line = ::GetCommandLineW();
  const std::u16string_view text(reinterpret_cast<const char16_t*>(line), std::wcslen(line));
  std::vector<std::string> args;
  bool first = true;
  for (const std::u16string& token : splitCommandLine(text)) {
    if (first) {
      first = false;  // the program's own name
      continue;
    }
    args.push_back(utf8FromWide(
        std::wstring_view(reinterpret_cast<const wchar_t*>(token.data()), token.size())));
  }
  return args;
}

}  // namespace porttool::app
