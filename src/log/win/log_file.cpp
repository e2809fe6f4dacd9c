// The saved log's file on Windows. Paths are UTF-8.
#include "log/log_file.h"

#include "base/error.h"
#include "base/win/wide_text.h"

#include <windows.h>

#include <algorithm>

namespace porttool::log {

namespace {

HANDLE asHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

const std::intptr_t kClosed = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);

// An existing file on a disk that may be written, emptied; or a new one. Nothing but a file on a
// disk is kept: a folder does not open, and a device (CON, NUL, a port) or a pipe is refused
// before anything is written to it. Others may read the file while it is written.
HANDLE openForWriting(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
    return INVALID_HANDLE_VALUE;
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    exists ? OPEN_EXISTING : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  if (::GetFileType(file) != FILE_TYPE_DISK || !::SetEndOfFile(file)) {
    ::CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// The volume and file index of an open file; false when the system will not say.
bool identify(HANDLE file, std::uint64_t& volume, std::uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

LogFile::LogFile(const std::string& path)
    : handle_(reinterpret_cast<std::intptr_t>(openForWriting(wideFromUtf8(path)))) {
  if (handle_ == kClosed) throw Error("Cannot create file " + path);
  identify(asHandle(handle_), volume_, index_);
}

bool LogFile::isFile(const std::string& path) const {
  if (handle_ == kClosed) return false;
  // Asking for no access at all opens a file that others, this file among them, hold.
  const HANDLE other = ::CreateFileW(wideFromUtf8(path).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  const bool same = identify(other, volume, index) && volume == volume_ && index == index_;
  ::CloseHandle(other);
  return same;
}

void LogFile::rewind(const std::string& path) {
  const HANDLE file = asHandle(handle_);
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file))
    throw Error("Cannot create file " + path);
}

LogFile::~LogFile() {
  if (handle_ != kClosed) ::CloseHandle(asHandle(handle_));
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
  const HANDLE file = asHandle(handle_);
  handle_ = kClosed;
  if (!::CloseHandle(file)) throw Error("Stream write error");
}

}  // namespace porttool::log
