#include "settings/replace_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace porttool::settings {

namespace {

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kPermissionBits = 07777;
// Room for the temporary name's prefix and suffix within a file name's 255 bytes.
constexpr std::size_t kNameKept = 200;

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
  if (!S_ISREG(st.st_mode)) return false;
  // The mode bits decide as well as the system: root may write anything, but a file that its
  // owner made read-only is meant to stay as it is.
  if ((st.st_mode & kAnyWrite) == 0) return false;
  if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) return false;
  target.exists = true;
  target.status = st;
  return true;
}

bool folderWritable(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & kAnyWrite) == 0) return false;
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string randomSuffix() {
  static constexpr char kDigits[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Uniqueness, not secrecy, is what counts here; O_EXCL guards against collisions.
    static unsigned counter = 0;
    const unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761u + ++counter;
    for (std::size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(seed >> (i * 4));
  }
  std::string out;
  for (unsigned char r : random) out += kDigits[r % (sizeof kDigits - 1)];
  return out;
}

// A new, empty file beside the target, opened for writing; -1 when none can be made.
int createTemporary(const std::string& folder, const std::string& name, mode_t mode,
                    std::string& tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = folder + "/." + name.substr(0, kNameKept) + "." + randomSuffix();
    const int fd =
        ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST && errno != EINTR) break;
  }
  tempPath.clear();
  return -1;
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

// Removes the temporary file unless it was renamed into place.
class Temporary {
 public:
  Temporary(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void keep() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

bool replaceFile(const std::string& path, std::string_view bytes, const FileCalls& calls) {
  if (path.empty()) return false;
  Target target;
  if (!findTarget(path, target)) return false;

  const std::size_t slash = target.path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : target.path.substr(0, slash);
  const std::string name = slash == std::string::npos ? target.path : target.path.substr(slash + 1);
  if (name.empty() || !folderWritable(folder)) return false;

  // A new file gets 0666 less the umask (and any default ACL) from the system itself; a
  // replacement starts private and takes the old file's owner and bits below.
  std::string tempPath;
  const int fd = createTemporary(folder == "/" ? std::string() : folder, name,
                                 target.exists ? S_IRUSR | S_IWUSR : 0666, tempPath);
  if (fd < 0) return false;
  Temporary temp(fd, tempPath);

  if (target.exists) {
    const struct stat& old = target.status;
    // Only root may give a file away; anyone may keep a group they belong to. A refusal leaves
    // the new file ours, which is all an ordinary user could have had anyway.
    if (::fchown(temp.fd(), old.st_uid, old.st_gid) != 0) ::fchown(temp.fd(), -1, old.st_gid);
    if (::fchmod(temp.fd(), old.st_mode & kPermissionBits) != 0) return false;
  }

  if (!writeAll(temp.fd(), bytes, calls)) return false;
  if ((calls.fsync ? calls.fsync(temp.fd()) : ::fsync(temp.fd())) != 0) return false;
  if (!temp.close()) return false;
  const int renamed = calls.rename ? calls.rename(temp.path().c_str(), target.path.c_str())
                                   : ::rename(temp.path().c_str(), target.path.c_str());
  if (renamed != 0) return false;
  temp.keep();
  syncFolder(folder);
  return true;
}

}  // namespace porttool::settings
