/*
 * Reads ranges of a file by offset, giving all the bytes asked for or throwing Error. The handle
 * from open() is shared and closes with its last holder. pread() moves no file position, so reads
 * through one handle don't disturb each other.
 */
#include "capture/bytes_file.h"

#include "base/error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace porttool::capture {

std::shared_ptr<BytesFile> BytesFile::open(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::shared_ptr<BytesFile>(new BytesFile(fd, path));
}

BytesFile::~BytesFile() {
  ::close(static_cast<int>(handle_));
}

void BytesFile::read(std::uint64_t offset, void* data, std::size_t size) const {
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  // A read may give less than asked: 60 of 100 bytes leave 40 to fetch from offset + 60.
  while (done < size) {
    const ssize_t n = ::pread(static_cast<int>(handle_), p + done, size - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A file shorter than what was written to it: cut by someone else.
      throw Error("Cannot read file " + path_ + ": " + std::strerror(n < 0 ? errno : EIO));
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace porttool::capture
