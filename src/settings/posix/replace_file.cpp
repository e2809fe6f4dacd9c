#include "settings/replace_file.h"

#include "base/posix/stale_temporaries.h"
#include "base/temporary_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace porttool::settings {

namespace {

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kPermissionBits = 07777;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The file that is to be replaced and what it is now.
struct Target {
  std::string path;
  bool exists = false;
  struct stat status {};
};

// Where the new file goes: an existing regular file we may write, or a new name. A symbolic
// link leads to the file it names; a dangling one is refused rather than made to create a file
// somewhere else.
bool findTarget(const std::string& path, Target& target) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    target.path = path;
    target.exists = false;
    return true;
  }
  target.path = path;
  if (S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
    if (!real || ::stat(real.get(), &st) != 0) return false;
    target.path = real.get();
  }
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  // The mode bits decide as well as the system: root may write anything, but a file that its
  // owner made read-only is meant to stay as it is.
  if ((st.st_mode & kAnyWrite) == 0) {
    errno = EACCES;
    return false;
  }
  if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) return false;
  target.exists = true;
  target.status = st;
  return true;
}

bool folderWritable(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if ((st.st_mode & kAnyWrite) == 0) {
    errno = EACCES;
    return false;
  }
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string inFolder(const std::string& folder, const std::string& entry) {
  return folder == "/" ? "/" + entry : folder + "/" + entry;
}

// A new, empty file beside the target, opened for writing; -1 when none can be made.
int createTemporary(const std::string& folder, const std::string& name, mode_t mode,
                    std::string& tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = inFolder(folder, temporaryPrefix(name) + temporarySuffix());
    const int fd =
        ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST && errno != EINTR) break;
  }
  tempPath.clear();
  return -1;
}

// A file in the folder that has no name yet, so that nothing is left behind if the process dies
// while it is written; -1 where the file system has no such files.
int createUnnamed(const std::string& folder, mode_t mode) {
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

// Gives the unnamed file a temporary name beside the target, just before it is renamed over
// it. Naming an open file takes a privilege (CAP_DAC_READ_SEARCH) unless it goes through /proc.
bool nameUnnamed(int fd, const std::string& folder, const std::string& name,
                 std::string& tempPath) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = inFolder(folder, temporaryPrefix(name) + temporarySuffix());
    if (::linkat(fd, "", AT_FDCWD, tempPath.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) continue;
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tempPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) break;
  }
  tempPath.clear();
  return false;
}

bool writeAll(int fd, std::string_view bytes, const FileCalls& calls) {
  while (!bytes.empty()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
    const ssize_t n =
        calls.write ? calls.write(fd, bytes.data(), chunk) : ::write(fd, bytes.data(), chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The new file while it is written: closed, and removed unless it was renamed into place, when
// it goes. Locked for as long as it is open, which tells a stale one from one being written.
class Temporary {
 public:
  Temporary(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    ::flock(fd_, LOCK_EX | LOCK_NB);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  // Leaves errno as the failure that dropped the file set it.
  ~Temporary() {
    const int failure = errno;
    if (!path_.empty()) ::unlink(path_.c_str());
    ::close(fd_);
    errno = failure;
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void setPath(std::string path) { path_ = std::move(path); }
  void keep() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

// The new file's owner, permission bits and bytes, flushed to disk.
bool fill(int fd, const Target& target, std::string_view bytes, const FileCalls& calls) {
  // A new file gets 0666 less the umask (and any default ACL) from the system itself; a
  // replacement starts private and takes the old file's owner and bits.
  if (target.exists) {
    const struct stat& old = target.status;
    // Only root may give a file away; anyone may keep a group they belong to. A refusal leaves
    // the new file ours, which is all an ordinary user could have had anyway.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) ::fchown(fd, -1, old.st_gid);
    if (::fchmod(fd, old.st_mode & kPermissionBits) != 0) return false;
  }
  if (!writeAll(fd, bytes, calls)) return false;
  return (calls.fsync ? calls.fsync(fd) : ::fsync(fd)) == 0;
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view bytes, const FileCalls& calls,
                 std::string* reason) {
  const auto failed = [reason](int error) {
    if (reason) {
      *reason = std::strerror(error);
      if (!reason->empty()) (*reason)[0] = static_cast<char>(std::tolower((*reason)[0]));
    }
    return false;
  };
  if (path.empty()) return failed(ENOENT);
  Target target;
  if (!findTarget(path, target)) return failed(errno);

  const std::size_t slash = target.path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : target.path.substr(0, slash);
  const std::string name = slash == std::string::npos ? target.path : target.path.substr(slash + 1);
  if (name.empty()) return failed(EISDIR);
  if (!folderWritable(folder)) return failed(errno);

  const mode_t mode = target.exists ? S_IRUSR | S_IWUSR : 0666;
  const uid_t owner = target.exists ? target.status.st_uid : ::geteuid();
  // An unnamed file first: a kill while it is written leaves nothing behind. Where the file
  // system has none, or it can't be named, a named one, which a later save clears away.
  for (const bool unnamed : {true, false}) {
    std::string tempPath;
    const int fd = !unnamed              ? createTemporary(folder, name, mode, tempPath)
                   : calls.createUnnamed ? calls.createUnnamed(folder.c_str(), mode)
                                         : createUnnamed(folder, mode);
    if (fd < 0) {
      if (unnamed) continue;
      return failed(errno);
    }
    Temporary temp(fd, tempPath);
    if (!fill(temp.fd(), target, bytes, calls)) return failed(errno);
    if (unnamed) {
      if (!nameUnnamed(temp.fd(), folder, name, tempPath)) continue;
      temp.setPath(tempPath);
    }
    const int renamed = calls.rename ? calls.rename(temp.path().c_str(), target.path.c_str())
                                     : ::rename(temp.path().c_str(), target.path.c_str());
    if (renamed != 0) return failed(errno);
    temp.keep();
    removeStaleTemporaries(folder, name, owner);
    syncFolder(folder);
    return true;
  }
  return failed(errno);
}

}  // namespace porttool::settings
