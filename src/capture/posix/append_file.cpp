/*
 * Creates files, appends to them and makes the folders they go in through POSIX calls, handing
 * failures back as the system's text in `error`. The destructor closes without syncing, so data
 * that must reach stable storage needs sync() first.
 */
#include "append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace porttool::capture::detail {

// O_EXCL refuses an existing file, so an earlier recording is never appended to.
std::unique_ptr<AppendFile> AppendFile::create(const std::string& path, std::string& error) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() {
  ::close(static_cast<int>(handle_));
}

// `written` also holds after a failure: 60 of 100 bytes taken before the error leave 60.
bool AppendFile::write(const void* data, std::size_t size, std::size_t& written,
                       std::string& error) {
  written = 0;
  const auto* p = static_cast<const char*>(data);
  while (written < size) {
    const ssize_t n = ::write(static_cast<int>(handle_), p + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    if (n == 0) {
      error = std::strerror(ENOSPC);
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool AppendFile::sync(std::string& error) {
  while (::fdatasync(static_cast<int>(handle_)) != 0) {
    if (errno == EINTR) continue;
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool makeFolder(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = std::strerror(ENOENT);
    return false;
  }
  // Makes each prefix in turn: "/a/b" tries "/a", then "/a/b".
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
    error = std::strerror(errno);
    return false;
  }
  // EEXIST also comes for a plain file of that name, hence this check.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = std::strerror(ENOTDIR);
    return false;
  }
  return true;
}

}  // namespace porttool::capture::detail
