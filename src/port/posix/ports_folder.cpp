#include "port/posix/ports_folder.h"

#include "base/paths.h"
#include "base/posix/user_folders.h"
#include "port/port_name.h"

#include <sys/stat.h>

namespace porttool::port {

std::string portsFolder() {
  if (std::string own = environmentVariable("PORTTOOL_PORTS"); !own.empty()) return own;
  const std::string config = ownConfigFolder();
  return config.empty() ? std::string() : joinPath(config, "ports");
}

std::optional<PortPath> resolvePort(std::string_view portName) {
  if (portName.substr(0, kPortNamePrefix.size()) != kPortNamePrefix) return std::nullopt;
  const std::string_view suffix = portName.substr(kPortNamePrefix.size());
  // A name is one folder entry, never a path; a NUL would cut the path short.
  if (suffix.find('/') != std::string_view::npos || suffix.find('\0') != std::string_view::npos)
    return std::nullopt;

  if (std::string folder = portsFolder(); !folder.empty()) {
    std::string entry = folder + "/" + std::string(portName);
    struct stat st {};
    // lstat: the entry decides even when it is a dangling link; opening it then fails.
    if (::lstat(entry.c_str(), &st) == 0) return PortPath{entry, true};
  }

  if (std::optional<std::string> node = shortNameNode(suffix))
    return PortPath{"/dev/" + *node, false};
  return std::nullopt;
}

}  // namespace porttool::port
