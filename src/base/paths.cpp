/*
 * Splits and joins paths as plain text, without asking the file system whether anything exists.
 */
#include "base/paths.h"

namespace porttool {

std::string folderOf(std::string_view path) {
  const std::size_t separator = path.find_last_of(kFolderSeparators);
  if (separator == std::string_view::npos) return {};
  // A separator at position 0 is the root and is kept: "/x" gives "/", while "/a/b" gives "/a".
  return std::string(path.substr(0, separator == 0 ? 1 : separator));
}

std::string joinPath(std::string_view folder, std::string_view name) {
  // "/x//" -> "/x"; the root stays "/".
  while (folder.size() > 1 && kFolderSeparators.find(folder.back()) != std::string_view::npos)
    folder.remove_suffix(1);
  std::string path(folder);
  // An empty folder gets a separator too, so the result is never the bare name.
  if (path.empty() || kFolderSeparators.find(path.back()) == std::string_view::npos)
    path += kFolderSeparators.front();
  path += name;
  return path;
}

std::string userConfigFolder(std::string_view xdgConfigHome, std::string_view home) {
  // The base directory rules ignore a relative XDG_CONFIG_HOME.
  auto absolute = [](std::string_view path) { return !path.empty() && path.front() == '/'; };
  if (absolute(xdgConfigHome)) return joinPath(xdgConfigHome, "porttool");
  // "/home/u" gives "/home/u/.config/porttool".
  if (absolute(home)) return joinPath(joinPath(home, ".config"), "porttool");
  return {};
}

}  // namespace porttool
