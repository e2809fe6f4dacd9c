/*
 * Writes one whole text through LogFile, on the caller's thread.
 */
#include "log/log_file.h"

namespace porttool::log {

void saveLogFile(const std::string& path, std::string_view bytes) {
  LogFile file(path);
  file.write(bytes);
  // Closed explicitly so that a failure here reaches the caller.
  file.close();
}

}  // namespace porttool::log
