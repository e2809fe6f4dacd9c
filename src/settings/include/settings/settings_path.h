#pragma once

#include <string>
#include <string_view>

namespace porttool::settings {

// The executable's path with its extension replaced by ".cfg": the last ".", ":" or folder
// separator ("/"; "\" or "/" on Windows) decides. Where a copy run from its build folder, or
// copied anywhere by hand, keeps its settings.
std::string besideExecutable(std::string_view executablePath);

struct SettingsLocation {
  std::string path;      // empty: there is nowhere to keep settings
  bool perUser = false;  // in the user's config folder, whose missing folders saving may make
};

// The rule of every system: an installed copy keeps its settings per user, as `perUserName` in
// `userFolder` (none when that is empty), never in the system's folders, whoever runs it; any
// other copy keeps them beside itself.
SettingsLocation chooseSettingsLocation(bool installed, std::string_view executablePath,
                                        std::string_view userFolder, std::string_view perUserName);

// Where the running copy keeps its settings. POSIX: an installed copy (posix/settings_place.h)
// per user, in userConfigFolder() (base/paths.h), any other beside itself. Windows: an installed
// copy (kInstalledMarker beside it, or a folder its user can't write, such as Program Files) per
// user, in %APPDATA%\Porttool; one unpacked anywhere else beside itself.
SettingsLocation settingsLocation(std::string_view executablePath,
                                  std::string_view perUserName = "porttool.cfg");

// The file the Windows installer puts beside porttool.exe: a copy with it is an installed one,
// though its folder (%LOCALAPPDATA%\Programs\Porttool) is its user's to write.
inline constexpr std::string_view kInstalledMarker = "installed";

// Before saving: makes the missing folders of a per-user location, each readable by its owner
// only, and reports whether the file's folder is there. A location beside the executable is
// left alone (its folder is the executable's).
bool makeSettingsFolder(const SettingsLocation& location);

}  // namespace porttool::settings
