#pragma once

#include <string>
#include <vector>

namespace porttool::window {

// The program's arguments as the shell split them, without the program's name: an empty
// argument is skipped (an empty pair of quotes yields no token), and a token ends after its
// 4096th character, the rest beginning the next one.
std::vector<std::string> commandLineArguments(int argc, const char* const* argv);

}  // namespace porttool::window
