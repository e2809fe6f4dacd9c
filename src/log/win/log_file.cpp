// The saved log's file on Windows. Paths are UTF-8. The new file is written beside the target
// under a hidden name, marked to go when its handle closes (so a process killed meanwhile leaves
// nothing), and put in the target's place only once it is complete and on the disk.
#include "log/log_file.h"

#include "base/error.h"
#include "base/win/temporary_file.h"
#include "base/win/wide_text.h"

#include <windows.h>

#include <algorithm>

namespace porttool::log {

namespace {

HANDLE asHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

const std::intptr_t kClosed = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring fullPath(const std::wstring& path) {
  wchar_t full[32768];
  const DWORD n = ::GetFullPathNameW(path.c_str(), 32768, full, nullptr);
  return n == 0 || n >= 32768 ? std::wstring() : std::wstring(full, n);
}

// Where `path` leads: an existing file on a disk that others let us write, its links resolved,
// or a new name in an existing folder; empty for anything else. A device (CON, NUL, a port) or a
// pipe opens as no disk file and is refused before anything is written to it.
std::wstring resolve(const std::string& path, bool& exists, DWORD& attributes) {
  const std::wstring full = fullPath(wideFromUtf8(path));
  if (full.empty()) return {};
  const HANDLE found = ::CreateFileW(full.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (found == INVALID_HANDLE_VALUE) {
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) return {};
    exists = false;
    const std::size_t separator = full.find_last_of(L"\\/");
    if (separator == std::wstring::npos || separator + 1 == full.size()) return {};
    const DWORD folder = ::GetFileAttributesW(full.substr(0, separator).c_str());
    if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return full;
  }
  exists = true;
  wchar_t real[32768];
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk =
      ::GetFileType(found) == FILE_TYPE_DISK && ::GetFileInformationByHandle(found, &info) != 0;
  const DWORD n = disk ? ::GetFinalPathNameByHandleW(found, real, 32768, FILE_NAME_NORMALIZED) : 0;
  ::CloseHandle(found);
  // A folder is no log file; a read-only file is meant to stay as it is.
  if (n == 0 || n >= 32768 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
    return {};
  attributes = info.dwFileAttributes;
  std::wstring target(real, n);
  // A file another program holds without letting others write it could not be replaced.
  const HANDLE probe = ::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return {};
  ::CloseHandle(probe);
  return target;
}

// A new file beside the target, to go when it is closed; others may read it but not write it.
HANDLE createTemporary(const std::wstring& target, std::wstring& name) {
  const std::size_t separator = target.find_last_of(L"\\/");
  const std::wstring folder = target.substr(0, separator);
  const std::wstring base = target.substr(separator + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temporaryPathIn(folder, base);
    const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      break;
    }
    if (setDeleteOnClose(file, true)) return file;
    ::CloseHandle(file);
    ::DeleteFileW(name.c_str());
    break;
  }
  name.clear();
  return INVALID_HANDLE_VALUE;
}

// The attributes a user gives a file (hidden, system, archive, not indexed) go over to the new
// one; its security settings are the folder's, as a new file's are.
bool takeAttributes(HANDLE file, DWORD attributes) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO info{};  // times of 0 stay as they are
  info.FileAttributes = (attributes & kKept) ? (attributes & kKept) : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info) != 0;
}

}  // namespace

LogFile::LogFile(const std::string& path) : handle_(kClosed) {
  const Error refused("Cannot create file " + path);
  DWORD attributes = 0;
  const std::wstring target = resolve(path, replaces_, attributes);
  if (target.empty()) throw refused;
  target_ = utf8FromWide(target);
  std::wstring temporary;
  const HANDLE file = createTemporary(target, temporary);
  if (file == INVALID_HANDLE_VALUE) throw refused;
  // While the handle is open the file goes on its own when it closes.
  handle_ = reinterpret_cast<std::intptr_t>(file);
  temporary_ = utf8FromWide(temporary);
  if (replaces_ && !takeAttributes(file, attributes)) throw refused;
}

bool LogFile::isFile(const std::string& path) const {
  if (handle_ == kClosed) return false;
  bool exists = false;
  DWORD attributes = 0;
  const std::wstring other = resolve(path, exists, attributes);
  const std::wstring mine = wideFromUtf8(target_);
  return !other.empty() &&
         ::CompareStringOrdinal(other.c_str(), static_cast<int>(other.size()), mine.c_str(),
                                static_cast<int>(mine.size()), TRUE) == CSTR_EQUAL;
}

void LogFile::rewind(const std::string& path) {
  const HANDLE file = asHandle(handle_);
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file))
    throw Error("Cannot create file " + path);
}

LogFile::~LogFile() {
  if (handle_ != kClosed) {
    ::CloseHandle(asHandle(handle_));
  } else if (!temporary_.empty()) {
    ::DeleteFileW(wideFromUtf8(temporary_).c_str());
  }
}

void LogFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(asHandle(handle_), bytes.data(), piece, &written, nullptr) || written == 0)
      throw Error("Stream write error");
    bytes.remove_prefix(written);
  }
}

void LogFile::close() {
  const Error failed("Stream write error");
  const HANDLE file = asHandle(handle_);
  if (!::FlushFileBuffers(file)) throw failed;
  if (!setDeleteOnClose(file, false)) throw failed;
  // From here the handle no longer removes the file: the destructor does, unless it is in place.
  handle_ = kClosed;
  if (!::CloseHandle(file)) throw failed;
  // One step within the folder: the target is the old file or the whole new one.
  if (!::MoveFileExW(wideFromUtf8(temporary_).c_str(), wideFromUtf8(target_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw failed;
  temporary_.clear();
}

}  // namespace porttool::log
