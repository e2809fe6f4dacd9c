// Where the settings lie on Windows: per user in %APPDATA%\Porttool for an installed copy (its
// installer left a marker beside it, or its user may not write its folder), else beside it.
#include "settings/settings_path.h"

#include "base/paths.h"
#include "base/win/user_folders.h"
#include "base/win/wide_text.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace porttool::settings {

namespace {

// Whether the user may make files in the folder: one is made there and goes again at once. The
// folder's security settings are what decide, and they say so only when asked this way.
bool mayWriteIn(const std::string& folder) {
  if (folder.empty()) return false;
  const std::wstring base = wideFromUtf8(joinPath(folder, ".porttool-write-check-"));
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::wstring probe =
        base + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
    const HANDLE file = ::CreateFileW(
        probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);
      return true;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

bool isFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wideFromUtf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wideFromUtf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

SettingsLocation settingsLocation(std::string_view executablePath, std::string_view perUserName) {
  // A per-user install lies in a folder its user may write, so only the marker tells it from a
  // copy unpacked there by hand.
  const std::string folder = folderOf(executablePath);
  const bool installed =
      (!folder.empty() && isFile(joinPath(folder, kInstalledMarker))) || !mayWriteIn(folder);
  const std::string userFolder = installed ? ownAppDataFolder() : std::string();
  return chooseSettingsLocation(installed, executablePath, userFolder, perUserName);
}

bool makeSettingsFolder(const SettingsLocation& location) {
  if (!location.perUser || location.path.empty()) return false;
  const std::string folder = folderOf(location.path);
  if (folder.empty()) return false;
  if (isFolder(folder)) return true;
  // Our own folder only: %APPDATA% itself is the system's to make. Under the user's profile it
  // inherits the profile's access, which is the user's alone.
  if (!isFolder(folderOf(folder))) return false;
  return (::CreateDirectoryW(wideFromUtf8(folder).c_str(), nullptr) ||
          ::GetLastError() == ERROR_ALREADY_EXISTS) &&
         isFolder(folder);
}

}  // namespace porttool::settings
