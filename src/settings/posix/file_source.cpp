/*
 * Opens a regular file and returns a callable that reads on from where the last call stopped; its
 * copies share one descriptor, and so one position.
 */
#include "file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace porttool::settings {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<LineReader::Source> openFileSource(const std::string& path) {
  // Non-blocking, so that a FIFO put in the file's place doesn't hold the start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Owned from here on, so the early return below closes it too.
  auto file = std::make_shared<Descriptor>(fd);
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file checked is the one read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return [file](char* buffer, std::size_t capacity) -> std::size_t {
    for (;;) {
      const ssize_t n = ::read(file->get(), buffer, capacity);
      // A signal that interrupts the read must not pass for the end of the file.
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
  };
}

}  // namespace porttool::settings
