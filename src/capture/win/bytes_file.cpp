/*
 * Reads byte ranges from an existing file that may still be growing. Opening reports failure
 * through `error` and a null pointer, while reading throws an Error naming the path. A read either
 * fills the whole buffer or throws, in which case the buffer may be partly filled.
 */
#include "capture/bytes_file.h"

#include "base/error.h"
#include "base/win/system_reason.h"
#include "base/win/wide_text.h"

#include <windows.h>

#include <algorithm>

namespace porttool::capture {

std::shared_ptr<BytesFile> BytesFile::open(const std::string& path, std::string& error) {
  // Shared with the recorder's own handle, which appends to it, and with a removal of the
  // recording, which then waits for this handle to close.
  const HANDLE h = CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = systemReason(GetLastError());
    return nullptr;
  }
  return std::shared_ptr<BytesFile>(new BytesFile(reinterpret_cast<std::intptr_t>(h), path));
}

BytesFile::~BytesFile() {
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void BytesFile::read(std::uint64_t offset, void* data, std::size_t size) const {
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // The position travels with each call, split into two 32-bit halves, so a read does not depend
    // on where the last one ended.
    OVERLAPPED at{};
    const std::uint64_t from = offset + done;
    at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), p + done, want, &n, &at))
      throw Error("Cannot read file " + path_ + ": " + systemReason(GetLastError()));
    // A read of zero bytes makes no progress and would loop forever, so it counts as end of file.
    if (n == 0) throw Error("Cannot read file " + path_ + ": " + systemReason(ERROR_HANDLE_EOF));
    done += n;
  }
}

}  // namespace porttool::capture
