#pragma once

#include <string>
#include <string_view>

namespace porttool::settings {

// The executable's path with its extension replaced by ".cfg": the last ".", ":" or folder
// separator ("/"; "\" or "/" on Windows) decides. Where a copy run from its build folder, or
// copied anywhere by hand, keeps its settings.
std::string besideExecutable(std::string_view executablePath);

// `name` in `folder`, with one separator between them.
std::string joinPath(std::string_view folder, std::string_view name);

struct SettingsLocation {
  std::string path;      // empty: there is nowhere to keep settings
  bool perUser = false;  // in the user's config folder, whose missing folders saving may make
};

// The rule of every system: an installed copy keeps its settings per user, as `perUserName` in
// `userFolder` (none when that is empty), never in the system's folders, whoever runs it; any
// other copy keeps them beside itself.
SettingsLocation chooseSettingsLocation(bool installed, std::string_view executablePath,
                                        std::string_view userFolder, std::string_view perUserName);

// --- POSIX: installed means the install rules' marker file lies where they put it. ---------

// The user's own folder for Porttool's files: $XDG_CONFIG_HOME/porttool when that is an absolute
// path, else <home>/.config/porttool; empty when neither gives an absolute path.
std::string userConfigFolder(std::string_view xdgConfigHome, std::string_view home);

// Where the file that marks an installed tree would lie for this executable: `binToMarker` is
// its path relative to the folder the executable is installed in (installedMarkerFromBin()).
// Empty for an executable path that is not absolute: no marker can be told from that.
std::string installMarkerFor(std::string_view executablePath, std::string_view binToMarker);

// The marker's path relative to the installed executable's folder, as the install rules lay it
// out ("../share/porttool/installed" for the usual layout).
std::string_view installedMarkerFromBin();

// Everything the location of a settings file depends on.
struct SettingsPlace {
  std::string executablePath;
  bool installed = false;     // the executable runs from an installed tree (its marker exists)
  std::string xdgConfigHome;  // $XDG_CONFIG_HOME as set, maybe empty or relative
  std::string home;           // $HOME, else the user database's home folder
};

// chooseSettingsLocation with userConfigFolder(): root's too is its own.
SettingsLocation settingsLocationFor(const SettingsPlace& place,
                                     std::string_view perUserName = "porttool.cfg");

// The place of the running system: the environment, the user database, and whether the marker
// exists on disk.
SettingsPlace settingsPlaceOf(std::string_view executablePath);

// --- Every system -------------------------------------------------------------------------

// Where the running copy keeps its settings. POSIX: settingsLocationFor(settingsPlaceOf(
// executablePath), perUserName). Windows: a copy in a folder its user may write (unpacked
// anywhere) keeps them beside itself; one the user can't write there (installed under Program
// Files) per user, in %APPDATA%\Porttool.
SettingsLocation settingsLocation(std::string_view executablePath,
                                  std::string_view perUserName = "porttool.cfg");

// Before saving: makes the missing folders of a per-user location, each readable by its owner
// only, and reports whether the file's folder is there. A location beside the executable is
// left alone (its folder is the executable's).
bool makeSettingsFolder(const SettingsLocation& location);

}  // namespace porttool::settings
