#pragma once

#include <string>

namespace porttool::app {

// The running executable's path, from /proc/self/exe (GetModuleFileNameW on Windows, in UTF-8);
// empty when it can't be read.
std::string executablePath();

}  // namespace porttool::app
