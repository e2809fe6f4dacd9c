#include "log/log_file.h"

#include "base/error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace porttool::log {

namespace {

constexpr std::intptr_t kClosed = -1;

bool readOnly(const struct stat& st) {
  return (st.st_mode & 0222) == 0;
}

// The folder a new file under `path` goes into.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An existing regular file that may be written, emptied; -1 for anything else. Nothing but a
// regular file is opened at all: opening a device or a pipe can block or act on it.
int openExisting(const std::string& path, const struct stat& before) {
  if (!S_ISREG(before.st_mode) || readOnly(before)) return -1;
  // Non-blocking all the same, in case a pipe took the file's place after the look above.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev ||
      st.st_ino != before.st_ino || readOnly(st) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int createNew(const std::string& path) {
  struct stat folder {};
  if (::stat(folderOf(path).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && readOnly(folder))
    return -1;
  // O_EXCL: what is created here is a new regular file, never something that appeared meanwhile.
  return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_CREAT | O_EXCL, 0666);
}

int openForWriting(const std::string& path) {
  struct stat st {};
  int fd = -1;
  if (::stat(path.c_str(), &st) == 0)
    fd = openExisting(path, st);
  else if (errno == ENOENT)
    fd = createNew(path);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

LogFile::LogFile(const std::string& path) : handle_(openForWriting(path)) {
  if (handle_ == kClosed) throw Error("Cannot create file " + path);
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) == 0) {
    volume_ = static_cast<std::uint64_t>(st.st_dev);
    index_ = static_cast<std::uint64_t>(st.st_ino);
  }
}

LogFile::~LogFile() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

void LogFile::write(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error("Stream write error");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool LogFile::isFile(const std::string& path) const {
  struct stat st {};
  return handle_ != kClosed && ::stat(path.c_str(), &st) == 0 &&
         static_cast<std::uint64_t>(st.st_dev) == volume_ &&
         static_cast<std::uint64_t>(st.st_ino) == index_;
}

void LogFile::rewind(const std::string& path) {
  const int fd = static_cast<int>(handle_);
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
    throw Error("Cannot create file " + path);
}

void LogFile::close() {
  const int fd = static_cast<int>(handle_);
  handle_ = kClosed;
  // After EINTR the descriptor is gone all the same on Linux.
  if (::close(fd) != 0 && errno != EINTR) throw Error("Stream write error");
}

}  // namespace porttool::log
