#pragma once

// Where port names lead on POSIX: the ports folder, then the short names.
#include <optional>
#include <string>
#include <string_view>

namespace porttool::port {

// The folder where users and tests name their ports: $PORTTOOL_PORTS, else
// $XDG_CONFIG_HOME/porttool/ports, else ~/.config/porttool/ports.
std::string portsFolder();

// Where a port name leads, and whether through an entry of the ports folder.
struct PortPath {
  std::string path;
  bool inPortsFolder = false;
};

// The device behind a port name ("COM" + suffix), in this order: an entry of that exact name in
// the ports folder; the short names (shortNameNode) in /dev. Nothing for any other name or a
// suffix holding "/".
std::optional<PortPath> resolvePort(std::string_view portName);

}  // namespace porttool::port
