#include "settings/settings_path.h"

#include "base/paths.h"
#include "base/posix/user_folders.h"
#include "settings/posix/settings_place.h"

#include <sys/stat.h>

#include <filesystem>

#ifndef PORTTOOL_INSTALLED_MARKER
#define PORTTOOL_INSTALLED_MARKER "../share/porttool/installed"
#endif

namespace porttool::settings {

namespace {

bool isAbsolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

}  // namespace

std::string installMarkerFor(std::string_view executablePath, std::string_view binToMarker) {
  if (!isAbsolute(executablePath)) return {};
  // /proc/self/exe has no links left in it, so the lexical parent is the real one.
  const std::filesystem::path folder = std::filesystem::path(executablePath).parent_path();
  return (folder / binToMarker).lexically_normal().string();
}

std::string_view installedMarkerFromBin() {
  return PORTTOOL_INSTALLED_MARKER;
}

SettingsLocation settingsLocationFor(const SettingsPlace& place, std::string_view perUserName) {
  return chooseSettingsLocation(place.installed, place.executablePath,
                                userConfigFolder(place.xdgConfigHome, place.home), perUserName);
}

SettingsPlace settingsPlaceOf(std::string_view executablePath) {
  SettingsPlace place;
  place.executablePath = std::string(executablePath);
  const std::string marker = installMarkerFor(executablePath, installedMarkerFromBin());
  struct stat st {};
  place.installed = !marker.empty() && ::stat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  place.xdgConfigHome = environmentVariable("XDG_CONFIG_HOME");
  place.home = homeFolder();
  return place;
}

SettingsLocation settingsLocation(std::string_view executablePath, std::string_view perUserName) {
  return settingsLocationFor(settingsPlaceOf(executablePath), perUserName);
}

bool makeSettingsFolder(const SettingsLocation& location) {
  if (!location.perUser || location.path.empty()) return false;
  const std::string folder = folderOf(location.path);
  if (folder.empty()) return false;
  // The config folder and ours below it, nothing higher: a home folder that is missing (such as
  // /nonexistent) is not ours to make.
  return makeFolders(folder, 2);
}

}  // namespace porttool::settings
