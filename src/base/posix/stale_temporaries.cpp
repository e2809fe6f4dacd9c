/*
 * Lists one folder and unlinks the entries that pass a chain of checks, from the name to the open
 * file's type, owner and lock. An entry that fails one is passed over, and nothing is reported.
 */
#include "base/posix/stale_temporaries.h"

#include "base/temporary_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace porttool {

void removeStaleTemporaries(const std::string& folder, const std::string& name, uid_t owner) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  // On success the listing owns dir, and closedir() closes it.
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    ::close(dir);
    return;
  }
  const std::string prefix = temporaryPrefix(name);
  while (const dirent* entry = ::readdir(listing)) {
    if (!isTemporaryName(entry->d_name, prefix)) continue;
    // O_NONBLOCK keeps a FIFO of that name from blocking the open.
    int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = ::openat(dir, entry->d_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    // The name is looked up again under the lock: it may meanwhile belong to another file.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        (opened.st_uid == ::geteuid() || opened.st_uid == owner) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      ::unlinkat(dir, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(listing);
}

}  // namespace porttool
