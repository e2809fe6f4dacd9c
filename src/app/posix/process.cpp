#include "app/process.h"

#include "app/arguments.h"
#include "app/runtime_folder.h"

#include <csignal>

namespace porttool::app {

void prepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit (ulimit -f) fails with EFBIG, and the save says so, instead
  // of the signal ending the program with the log unsaved.
  std::signal(SIGXFSZ, SIG_IGN);
  provideRuntimeFolder();
}

std::vector<std::string> programArguments(int argc, const char* const* argv) {
  return commandLineArguments(argc, argv);
}

}  // namespace porttool::app
