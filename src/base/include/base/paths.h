#pragma once

#include <string_view>

namespace porttool {

// What ends a folder's name in a path: "/" on POSIX; "\" and "/" on Windows.
#ifdef _WIN32
inline constexpr std::string_view kFolderSeparators = "\\/";
#else
inline constexpr std::string_view kFolderSeparators = "/";
#endif

}  // namespace porttool
