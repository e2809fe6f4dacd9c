#include "port/port_name.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace porttool::port {

namespace {

// An environment variable, or nothing when unset or empty.
std::string envOr(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string homeFolder() {
  std::string home = envOr("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

// A decimal number of any length, less one; the caller guarantees it is at least 1.
std::string decrement(std::string_view digits) {
  std::string n(digits);
  std::size_t i = n.size();
  while (i-- > 0) {
    if (n[i] != '0') {
      --n[i];
      break;
    }
    n[i] = '9';
  }
  // "10" became "09": drop the one leading zero the borrow can leave.
  if (n.size() > 1 && n[0] == '0') n.erase(0, 1);
  return n;
}

}  // namespace

std::string portsFolder() {
  if (std::string own = envOr("PORTTOOL_PORTS"); !own.empty()) return own;
  // The base directory rules ignore a relative XDG_CONFIG_HOME.
  if (std::string xdg = envOr("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/')
    return xdg + "/porttool/ports";
  std::string home = homeFolder();
  if (home.empty()) return {};
  return home + "/.config/porttool/ports";
}

std::optional<PortPath> resolvePort(std::string_view portName) {
  constexpr std::string_view kPrefix = "COM";
  if (portName.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view suffix = portName.substr(kPrefix.size());
  // A name is one folder entry, never a path; a NUL would cut the path short.
  if (suffix.find('/') != std::string_view::npos || suffix.find('\0') != std::string_view::npos)
    return std::nullopt;

  if (std::string folder = portsFolder(); !folder.empty()) {
    std::string entry = folder + "/" + std::string(portName);
    struct stat st {};
    // lstat: the entry decides even when it is a dangling link; opening it then fails.
    if (::lstat(entry.c_str(), &st) == 0) return PortPath{entry, true};
  }

  if (allDigits(suffix)) {
    if (suffix.front() == '0') return std::nullopt;
    return PortPath{"/dev/ttyS" + decrement(suffix), false};
  }

  std::size_t letters = 0;
  while (letters < suffix.size() && isLetter(suffix[letters])) ++letters;
  if (letters > 0 && allDigits(suffix.substr(letters)))
    return PortPath{"/dev/tty" + std::string(suffix), false};
  return std::nullopt;
}

std::optional<std::string> devicePathFor(std::string_view portName) {
  std::optional<PortPath> found = resolvePort(portName);
  if (!found) return std::nullopt;
  return std::move(found->path);
}

}  // namespace porttool::port
