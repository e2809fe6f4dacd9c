#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace porttool::settings {

// The system calls that a replacement makes after the new file exists, so that tests can make
// each of them fail where no real file system would on request. Empty ones are the system's.
struct FileCalls {
  std::function<ssize_t(int fd, const void* buffer, std::size_t count)> write;
  std::function<int(int fd)> fsync;
  std::function<int(const char* from, const char* to)> rename;
  // Opens a file without a name in the folder (O_TMPFILE), -1 where the file system has none.
  std::function<int(const char* folder, mode_t mode)> createUnnamed;
};

// Replaces the file at `path` by one holding `bytes`, atomically, as SaveSettings describes:
// either the whole new file is in place or everything is as it was. Returns whether it was
// replaced. The new file has no name while it is written, where the file system allows, so a
// process killed meanwhile leaves nothing behind; elsewhere it is ".<name>.<8 letters>" beside
// the target, and a later replacement of the same file removes such files that no one is
// writing any more. When it was not replaced, `reason` (if given) gets the system's reason, as
// the system words it, lower-case first.
bool replaceFile(const std::string& path, std::string_view bytes, const FileCalls& calls = {},
                 std::string* reason = nullptr);

}  // namespace porttool::settings
