/*
 * Reads the environment, the user database and the file system to find the user's folders and to
 * make missing ones.
 */
#include "base/posix/user_folders.h"

#include "base/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace porttool {

std::string environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string homeFolder() {
  if (std::string home = environmentVariable("HOME"); !home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string ownConfigFolder() {
  return userConfigFolder(environmentVariable("XDG_CONFIG_HOME"), homeFolder());
}

// Works from the parent down, with one level less per call: for "/a/b/c" and one level, only "c"
// may be made.
bool makeFolders(const std::string& folder, int levels) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  // errno still holds the failed stat's reason.
  if (levels <= 0) return false;
  const std::string parent = folderOf(folder);
  if (!parent.empty() && parent != folder && !makeFolders(parent, levels - 1)) return false;
  // EEXIST may mean that another process was quicker; the stat below decides.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

}  // namespace porttool
