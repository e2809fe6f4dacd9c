#pragma once

#include <string>
#include <string_view>

namespace porttool {

// The executable's file name without its folder, cut at its first ".", its first character in
// upper case and the rest in lower case: "/usr/bin/porttool" and "/usr/bin/PortTool.bin" both
// give "Porttool".
std::string applicationTitle(std::string_view executablePath);

// The error box's text: the message with a full stop appended when it is not empty and its last
// character's code is above that of "." (46). UTF-8 in and out.
std::string errorBoxText(std::string_view message);

// What ends a folder's name in a path: "/" on POSIX; "\" and "/" on Windows.
extern const std::string_view kFolderSeparators;

// The running executable's path, from /proc/self/exe (GetModuleFileNameW on Windows, in UTF-8);
// empty when it can't be read.
std::string executablePath();

}  // namespace porttool
