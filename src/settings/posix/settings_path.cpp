#include "settings/settings_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#ifndef PORTTOOL_INSTALLED_MARKER
#define PORTTOOL_INSTALLED_MARKER "../share/porttool/installed"
#endif

namespace porttool::settings {

namespace {

bool isAbsolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string folderOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string userConfigFolder(std::string_view xdgConfigHome, std::string_view home) {
  // The base directory rules ignore a relative XDG_CONFIG_HOME.
  if (isAbsolute(xdgConfigHome)) return joinPath(xdgConfigHome, "porttool");
  if (isAbsolute(home)) return joinPath(joinPath(home, ".config"), "porttool");
  return {};
}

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
  place.xdgConfigHome = environment("XDG_CONFIG_HOME");
  place.home = environment("HOME");
  if (place.home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) place.home = pw->pw_dir;
  }
  return place;
}

SettingsLocation settingsLocation(std::string_view executablePath, std::string_view perUserName) {
  return settingsLocationFor(settingsPlaceOf(executablePath), perUserName);
}

bool makeSettingsFolder(const SettingsLocation& location) {
  if (!location.perUser || location.path.empty()) return false;
  const std::string folder = folderOf(location.path);
  if (folder.empty()) return false;
  if (isFolder(folder)) return true;
  // The config folder and ours below it, nothing higher: a home folder that is missing (such as
  // /nonexistent) is not ours to make.
  const std::string configHome = folderOf(folder);
  if (!configHome.empty() && !isFolder(configHome) && !makeFolder(configHome)) return false;
  return makeFolder(folder) && isFolder(folder);
}

}  // namespace porttool::settings
