#pragma once

#include <string>
#include <string_view>

namespace porttool {

// What ends a folder's name in a path: "/" on POSIX; "\" and "/" on Windows.
#ifdef _WIN32
inline constexpr std::string_view kFolderSeparators = "\\/";
#else
inline constexpr std::string_view kFolderSeparators = "/";
#endif

// The folder a path names its last part in: what stands before the last separator, the separator
// itself for a name in the root; empty when the path has no separator.
std::string folderOf(std::string_view path);

// `name` in `folder`, with one separator between them.
std::string joinPath(std::string_view folder, std::string_view name);

// The user's own folder for Porttool's files: $XDG_CONFIG_HOME/porttool when that is an absolute
// path, else <home>/.config/porttool; empty when neither gives an absolute path.
std::string userConfigFolder(std::string_view xdgConfigHome, std::string_view home);

}  // namespace porttool
