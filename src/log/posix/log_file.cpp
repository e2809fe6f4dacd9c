#include "log/log_file.h"

#include "base/error.h"
#include "base/paths.h"
#include "base/posix/stale_temporaries.h"
#include "base/temporary_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace porttool::log {

namespace {

constexpr std::intptr_t kClosed = -1;
constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

std::string realPath(const std::string& path) {
  std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
  return real ? std::string(real.get()) : std::string();
}

// The folder a new file under `path` goes into.
std::string folderFor(const std::string& path) {
  std::string folder = folderOf(path);
  return folder.empty() ? std::string(".") : folder;
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode bits decide as well as the system: root may write anything, but what its owner made
// read-only is meant to stay as it is.
bool writable(const std::string& path, const struct stat& st, int access) {
  return (st.st_mode & kAnyWrite) != 0 &&
         ::faccessat(AT_FDCWD, path.c_str(), access, AT_EACCESS) == 0;
}

// Where `path` leads: an existing regular file we may write, its links resolved, or a new name
// in an existing folder; empty for anything else. A dangling link is refused rather than made
// to create a file somewhere else.
std::string resolve(const std::string& path, struct stat& st, bool& exists) {
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return {};
    exists = false;
    const std::string folder = realPath(folderFor(path));
    const std::string name = nameOf(path);
    if (folder.empty() || name.empty() || name == "." || name == "..") return {};
    return joinPath(folder, name);
  }
  exists = true;
  const std::string real = realPath(path);
  if (real.empty() || ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return real;
}

// The temporary names of a target.
std::string temporaryPrefixOf(const std::string& target) {
  return temporaryPrefix(nameOf(target));
}

// A new file beside the target under a temporary name; -1 when none can be made.
int createNamed(const std::string& target, mode_t mode, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = joinPath(folderFor(target), temporaryPrefixOf(target) + temporarySuffix());
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST && errno != EINTR) break;
  }
  name.clear();
  return -1;
}

// Gives the unnamed file `fd` the name `path`. Naming an open file takes a privilege
// (CAP_DAC_READ_SEARCH) unless it goes through /proc.
bool link(int fd, const std::string& path) {
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool nameUnnamed(int fd, const std::string& target, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = joinPath(folderFor(target), temporaryPrefixOf(target) + temporarySuffix());
    if (link(fd, name)) return true;
    if (errno != EEXIST) break;
  }
  name.clear();
  return false;
}

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

LogFile::LogFile(const std::string& path) : handle_(kClosed) {
  const Error refused("Cannot create file " + path);
  struct stat st {};
  target_ = resolve(path, st, replaces_);
  if (target_.empty() || (replaces_ && !writable(target_, st, W_OK))) throw refused;
  const std::string folder = folderFor(target_);
  struct stat folderStatus {};
  if (::stat(folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode) ||
      !writable(folder, folderStatus, W_OK | X_OK))
    throw refused;
  // A file without a name first, so that a process killed while it writes leaves nothing behind;
  // where the file system has none, a named one, which a later save clears away.
  const mode_t mode = replaces_ ? S_IRUSR | S_IWUSR : 0666;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) fd = createNamed(target_, mode, temporary_);
  if (fd < 0) throw refused;
  handle_ = fd;
  ::flock(fd, LOCK_EX | LOCK_NB);
  if (replaces_) {
    // Only root may give a file away; anyone may keep a group they belong to.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) ::fchown(fd, -1, st.st_gid);
    if (::fchmod(fd, st.st_mode & 07777) != 0) throw refused;
  }
}

LogFile::~LogFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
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
  bool exists = false;
  return handle_ != kClosed && resolve(path, st, exists) == target_;
}

void LogFile::rewind(const std::string& path) {
  const int fd = static_cast<int>(handle_);
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
    throw Error("Cannot create file " + path);
}

void LogFile::close() {
  const Error failed("Stream write error");
  const int fd = static_cast<int>(handle_);
  if (::fsync(fd) != 0) throw failed;
  if (temporary_.empty()) {
    // A new name takes the file in one step; one that appeared meanwhile is replaced as any.
    if (!replaces_ && link(fd, target_)) {
      temporary_.clear();
    } else {
      if (!nameUnnamed(fd, target_, temporary_)) throw failed;
      if (::rename(temporary_.c_str(), target_.c_str()) != 0) throw failed;
    }
  } else if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw failed;
  }
  temporary_.clear();
  handle_ = kClosed;
  ::close(fd);
  syncFolder(folderFor(target_));
  removeStaleTemporaries(folderFor(target_), nameOf(target_), ::geteuid());
}

}  // namespace porttool::log
