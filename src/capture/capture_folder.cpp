/*
 * Works out where recordings are kept: beside the program when it is not installed, else in the
 * user's state folder. The path is only put together as text here, and an empty one means that no
 * absolute base was found.
 */
#include "capture/capture_folder.h"

#include "base/paths.h"
#ifdef _WIN32
#include "base/win/user_folders.h"
#else
#include "base/posix/user_folders.h"
#endif

namespace porttool::capture {

namespace {

// On Windows only drive paths count; "\\server\share" does not.
bool absolute(std::string_view path) {
#ifdef _WIN32
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
#else
  return !path.empty() && path.front() == '/';
#endif
}

#ifdef _WIN32
constexpr std::string_view kSep = "\\";
#else
constexpr std::string_view kSep = "/";
#endif

}  // namespace

std::string captureFolder(bool installed, std::string_view executablePath,
                          std::string_view stateHome, std::string_view home) {
  if (!installed) {
    const std::size_t sep = executablePath.find_last_of(kFolderSeparators);
    // Without a folder in the path the result is relative to the current folder.
    if (sep == std::string_view::npos) return "captures";
    // The separator is kept: "/opt/p/porttool" gives "/opt/p/captures".
    return std::string(executablePath.substr(0, sep + 1)) + "captures";
  }
#ifdef _WIN32
  (void)home;
  if (!absolute(stateHome)) return {};
  return std::string(stateHome) + "\\Porttool\\captures";
#else
  if (absolute(stateHome)) return std::string(stateHome) + "/porttool/captures";
  if (!absolute(home)) return {};
  std::string out(home);
  // A home of "/" already ends in the separator.
  if (out.back() != '/') out += kSep;
  return out + ".local/state/porttool/captures";
#endif
}

std::string ownCaptureFolder(bool installed, std::string_view executablePath) {
#ifdef _WIN32
  return captureFolder(installed, executablePath, environmentVariable("LOCALAPPDATA"), {});
#else
  return captureFolder(installed, executablePath, environmentVariable("XDG_STATE_HOME"),
                       homeFolder());
#endif
}

CaptureChoice captureChoice(const char* environmentValue) {
  CaptureChoice c;
  // Unset and empty are treated alike: the default choice comes back unchanged.
  if (!environmentValue || !*environmentValue) return c;
  const std::string_view v(environmentValue);
  // The match is exact, so "OFF" would be taken as a folder name.
  if (v == "off") {
    c.off = true;
    return c;
  }
  c.folder = std::string(v);
  return c;
}

}  // namespace porttool::capture
