#pragma once

// A log's bytes saved in one go, with the errors the window's saves meet.
#include "log/log_file.h"
#include "log/receive_log.h"

#include <string>
#include <string_view>

namespace porttool::testing {

// Creates the file and writes the bytes to it, as LogFile does.
inline void saveLogFile(const std::string& path, std::string_view bytes) {
  log::LogFile file(path);
  file.write(bytes);
  file.close();
}

// Saves the log's text into a file created anew under `path`, straight from the log in pieces.
inline void saveLog(const log::ReceiveLog& log, const std::string& path) {
  log::LogFile file(path);
  log.save([&file](std::string_view piece) { file.write(piece); });
  file.close();
}

}  // namespace porttool::testing
