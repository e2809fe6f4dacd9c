#pragma once

#include <string>
#include <string_view>

namespace porttool {

// What ends a folder's name in a path: "/" on POSIX; "\" and "/" on Windows.
extern const std::string_view kFolderSeparators;

// The running executable's path, from /proc/self/exe (GetModuleFileNameW on Windows, in UTF-8);
// empty when it can't be read.
std::string executablePath();

}  // namespace porttool
