#include "window_file.h"

#include "base/win/wide_text.h"

#include <windows.h>

#include <cstring>

namespace porttool::capture::detail {

namespace {

HANDLE handleOf(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

std::unique_ptr<WindowFile> WindowFile::open(const std::string& path) noexcept {
  HANDLE h = INVALID_HANDLE_VALUE;
  try {
    // The recorder still appends to it; retention may remove it meanwhile.
    h = CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::unique_ptr<WindowFile>(new WindowFile(reinterpret_cast<std::intptr_t>(h)));
  } catch (...) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return nullptr;
  }
}

WindowFile::~WindowFile() {
  CloseHandle(handleOf(handle_));
}

std::shared_ptr<const std::uint8_t[]> WindowFile::map(std::uint64_t offset, std::size_t size,
                                                      std::size_t from,
                                                      const std::uint8_t* expected) noexcept {
  LARGE_INTEGER length{};
  // A read-only mapping can't reach past the file's end.
  if (size == 0 || from > size || !GetFileSizeEx(handleOf(handle_), &length) ||
      static_cast<std::uint64_t>(length.QuadPart) < offset + size)
    return nullptr;
  const HANDLE mapping =
      CreateFileMappingW(handleOf(handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                             static_cast<DWORD>(offset & 0xFFFFFFFFu), size);
  // The view keeps the mapping alive.
  CloseHandle(mapping);
  if (view == nullptr) return nullptr;
  const auto* bytes = static_cast<const std::uint8_t*>(view);
  const bool same = std::memcmp(bytes + from, expected, size - from) == 0;
  // Unlocking pages that are not locked takes them out of the working set.
  VirtualUnlock(view, size);
  if (same) {
    try {
      return std::shared_ptr<const std::uint8_t[]>(
          bytes, [](const std::uint8_t* q) { UnmapViewOfFile(q); });
    } catch (...) {
      // No memory for the share: the log keeps its own copy.
    }
  }
  UnmapViewOfFile(view);
  return nullptr;
}

}  // namespace porttool::capture::detail
