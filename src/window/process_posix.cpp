/*
 * Both functions run before QApplication is constructed, so the signal setting and XDG_RUNTIME_DIR
 * are in place when Qt starts.
 */
#include "window/process.h"

#include "window/arguments.h"
#include "window/runtime_folder.h"

#include <csignal>

namespace porttool::window {

void prepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  provideRuntimeFolder();
}

std::vector<std::string> programArguments(int argc, const char* const* argv) {
  return commandLineArguments(argc, argv);
}

}  // namespace porttool::window
