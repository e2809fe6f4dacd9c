#include "file_source.h"

#include "base/win/wide_text.h"

#include <windows.h>

#include <algorithm>
#include <memory>

namespace porttool::settings {

namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { ::CloseHandle(handle_); }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

std::optional<LineReader::Source> openFileSource(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // Others may read the file while it is open, but not write it; one that has it open for
  // writing already makes the open fail, and the file counts as missing.
  const HANDLE handle = ::CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  auto file = std::make_shared<FileHandle>(handle);
  // A folder does not open this way; a device or a pipe opens but is no file on a disk.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
  return [file](char* buffer, std::size_t capacity) -> std::size_t {
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (!::ReadFile(file->get(), buffer, ask, &got, nullptr)) return 0;
    return got;
  };
}

}  // namespace porttool::settings
