#include "window_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace porttool::capture::detail {

std::unique_ptr<WindowFile> WindowFile::open(const std::string& path) noexcept {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  try {
    return std::unique_ptr<WindowFile>(new WindowFile(fd));
  } catch (...) {
    ::close(fd);
    return nullptr;
  }
}

WindowFile::~WindowFile() {
  ::close(static_cast<int>(handle_));
}

std::shared_ptr<const std::uint8_t[]> WindowFile::map(std::uint64_t offset, std::size_t size,
                                                      std::size_t from,
                                                      const std::uint8_t* expected) noexcept {
  const int fd = static_cast<int>(handle_);
  struct stat st {};
  // A page behind the file's end would end the process when read.
  if (size == 0 || from > size || ::fstat(fd, &st) != 0 ||
      static_cast<std::uint64_t>(st.st_size) < offset + size)
    return nullptr;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) return nullptr;
  const auto* bytes = static_cast<const std::uint8_t*>(p);
  const bool same = std::memcmp(bytes + from, expected, size - from) == 0;
  // The pages stay in the page cache; the process keeps no hold on them.
  ::madvise(p, size, MADV_DONTNEED);
  if (same) {
    try {
      return std::shared_ptr<const std::uint8_t[]>(
          bytes, [size](const std::uint8_t* q) { ::munmap(const_cast<std::uint8_t*>(q), size); });
    } catch (...) {
      // No memory for the share: the log keeps its own copy.
    }
  }
  ::munmap(p, size);
  return nullptr;
}

}  // namespace porttool::capture::detail
