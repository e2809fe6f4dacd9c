#pragma once

#include <string>
#include <string_view>

namespace porttool::capture {

// Where recordings lie. A copy run from its build folder or copied anywhere by hand: captures/
// beside the executable. An installed one, per user: $XDG_STATE_HOME/porttool/captures when that
// is an absolute path, else <home>/.local/state/porttool/captures (POSIX);
// %LOCALAPPDATA%\Porttool\captures (Windows, `stateHome` being %LOCALAPPDATA%). Empty when there
// is no such place.
std::string captureFolder(bool installed, std::string_view executablePath,
                          std::string_view stateHome, std::string_view home);

// captureFolder() for the running user's environment: %LOCALAPPDATA% on Windows;
// $XDG_STATE_HOME and the home folder elsewhere.
std::string ownCaptureFolder(bool installed, std::string_view executablePath);

// PORTTOOL_CAPTURE: "off" records nothing this run, anything else non-empty is the folder.
struct CaptureChoice {
  bool off = false;
  std::string folder;  // empty: the usual one
};
CaptureChoice captureChoice(const char* environmentValue);

}  // namespace porttool::capture
