/*
 * Finds the user's folders from the environment first and the shell second, and hands them on in
 * UTF-8.
 */
#include "base/win/user_folders.h"

#include "base/paths.h"
#include "base/win/wide_text.h"

#include <windows.h>
// after windows.h, which they build on
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>

namespace porttool {

namespace {

// "C:x" and "\x" fail, since both still depend on the current folder or drive.
bool isAbsolute(const std::wstring& path) {
  // C:\... or \\server\share\...
  return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
         (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\');
}

}  // namespace

std::string environmentVariable(const char* name) {
  const wchar_t* value = _wgetenv(wideFromUtf8(name).c_str());
  return value ? utf8FromWide(value) : std::string();
}

std::string roamingAppData() {
  if (const wchar_t* value = _wgetenv(L"APPDATA"); value && isAbsolute(value))
    return utf8FromWide(value);
  // The shell allocates this string; it is to be freed whether the call succeeds or not, and
  // freeing null does nothing.
  PWSTR known = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known)))
    folder = utf8FromWide(known);
  ::CoTaskMemFree(known);
  return folder;
}

std::string ownAppDataFolder() {
  const std::string appData = roamingAppData();
  // joinPath() would turn an empty folder into a path that starts with a separator.
  return appData.empty() ? std::string() : joinPath(appData, "Porttool");
}

}  // namespace porttool
