/*
 * Points XDG_RUNTIME_DIR at a private per-user folder, created if needed, and sets it only after
 * the folder passes every check.
 */
#include "app/runtime_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace porttool::app {

namespace {

// Qt's own choice: the temporary folder and the user's name.
std::string fallbackFolder() {
  std::string temp = "/tmp";
  if (const char* dir = std::getenv("TMPDIR"); dir && *dir) temp = dir;
  while (temp.size() > 1 && temp.back() == '/') temp.pop_back();
  const uid_t uid = ::geteuid();
  std::string user = std::to_string(uid);
  // Without a passwd entry the numeric user id stands in for the name.
  if (const passwd* entry = ::getpwuid(uid); entry && entry->pw_name) user = entry->pw_name;
  return temp + "/runtime-" + user;
}

}  // namespace

void provideRuntimeFolder() {
  if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set) return;
  const std::string folder = fallbackFolder();
  // An existing folder goes on to the same checks as a new one.
  if (::mkdir(folder.c_str(), 0700) == 0)
    ::chmod(folder.c_str(), 0700);  // whatever the umask took away
  else if (errno != EEXIST)
    return;
  struct stat st {};
  // lstat doesn't follow a symbolic link, so a link fails the directory test even when it leads to
  // a fitting folder.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 07777) != 0700)
    return;
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

}  // namespace porttool::app
