#pragma once

#include <string>
#include <vector>

namespace porttool::app {

// The process made ready before Qt starts, one file per system. POSIX: SIGPIPE and SIGXFSZ
// ignored (a write to a pipe whose reader went, or past the file-size limit, fails instead, and
// is reported, rather than ending the program and losing the log) and the runtime folder Qt
// wants provided. Windows: standard error goes to the
// console the program was started from, when there is one (a windowed program has none of its
// own).
void prepareProcess();

// The program's arguments as the system hands them over, without the program's name, UTF-8 on
// Windows: commandLineArguments of argv on POSIX, splitCommandLine of GetCommandLineW on Windows.
std::vector<std::string> programArguments(int argc, const char* const* argv);

}  // namespace porttool::app
