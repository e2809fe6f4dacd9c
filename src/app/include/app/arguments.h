#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace porttool::app {

// The program's arguments as the shell split them, without the program's name: an empty
// argument is skipped (an empty pair of quotes yields no token), and a token ends after its
// 4096th character, the rest beginning the next one.
std::vector<std::string> commandLineArguments(int argc, const char* const* argv);

// A whole command line cut into tokens as Windows programs get it (GetCommandLineW): before each
// token every character from 1 to 32 is skipped, and so is a pair of double quotes there (an
// empty pair yields no token); a token runs to a character from 1 to 32 outside quotes, a double
// quote opening a stretch that runs to the next one or the end, the quotes themselves dropped;
// a token ends after its 4096th character and the rest begins the next one. The first token is
// the program's name.
std::vector<std::u16string> splitCommandLine(std::u16string_view line);

}  // namespace porttool::app
