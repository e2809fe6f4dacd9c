/*
 * Creates an append-only file, writes and flushes it through Win32 calls, and makes the folder
 * chain for a path. Failed system calls are reported as text in `error` along with a null or false
 * result. The object owns its handle and closes it on destruction.
 */
#include "append_file.h"

#include "base/win/system_reason.h"
#include "base/win/wide_text.h"

#include <windows.h>

#include <string>

namespace porttool::capture::detail {

namespace {

HANDLE handleOf(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

// CREATE_NEW fails when the name is taken, so an existing file is not overwritten. Others may open
// the file for reading while this handle is open, but not for writing.
std::unique_ptr<AppendFile> AppendFile::create(const std::string& path, std::string& error) {
  // Not inherited by child processes; the folder is the user's own, so the file is too.
  const HANDLE h = CreateFileW(wideFromUtf8(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = systemReason(GetLastError());
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(reinterpret_cast<std::intptr_t>(h)));
}

AppendFile::~AppendFile() {
  CloseHandle(handleOf(handle_));
}

bool AppendFile::write(const void* data, std::size_t size, std::size_t& written,
                       std::string& error) {
  written = 0;
  const auto* p = static_cast<const char*>(data);
  while (written < size) {
    // WriteFile takes a 32-bit count, so large buffers go out in pieces of at most 1 GiB.
    // `written` grows with each piece and stays valid on failure, telling the caller how much was
    // accepted.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - written, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(handleOf(handle_), p + written, chunk, &n, nullptr)) {
      error = systemReason(GetLastError());
      return false;
    }
    if (n == 0) {
      error = systemReason(ERROR_DISK_FULL);
      return false;
    }
    written += n;
  }
  return true;
}

bool AppendFile::sync(std::string& error) {
  if (FlushFileBuffers(handleOf(handle_))) return true;
  error = systemReason(GetLastError());
  return false;
}

bool makeFolder(const std::string& path, std::string& error) {
  // Folders under the user's profile are the user's alone by inheritance.
  for (std::size_t at = 3; at <= path.size(); ++at) {
    // Starting at 3 skips a drive root such as "C:\"; "C:\a\b" then creates "C:\a" and "C:\a\b" in
    // turn.
    if (at != path.size() && path[at] != '\\' && path[at] != '/') continue;
    const std::wstring part = wideFromUtf8(path.substr(0, at));
    if (CreateDirectoryW(part.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) continue;
    error = systemReason(GetLastError());
    return false;
  }
  // ERROR_ALREADY_EXISTS is also returned when a plain file has the name, so the final path is
  // checked to be a folder.
  const DWORD attrs = GetFileAttributesW(wideFromUtf8(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    error = systemReason(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

}  // namespace porttool::capture::detail
