#pragma once

// What decides where settings lie on POSIX: installed means the install rules' marker file lies
// where they put it.
#include "settings/settings_path.h"

#include <string>
#include <string_view>

namespace porttool::settings {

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

}  // namespace porttool::settings
