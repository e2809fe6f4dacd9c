#pragma once

// Where port names lead on Windows besides the system's own COM ports: the ports file, which
// names ports on other machines as the ports folder does on Linux. (A file named COM1 to COM9
// can't be made on Windows: those names are the devices' in every folder.)
#include <optional>
#include <string>
#include <string_view>

namespace porttool::port {

// The file where users name ports on other machines: ports.txt in $PORTTOOL_PORTS if set, else
// in %APPDATA%\Porttool (per user, for an installed and an unpacked copy alike).
std::string portsFile();

// What the ports file says of a port.
struct PortsFileEntry {
  std::string file;  // the ports file, for messages
  std::string url;   // the text after the name, as written
};

// The ports file's line for `portName` (portsFileEntry); nothing when the file has none or
// can't be read.
std::optional<PortsFileEntry> portsFileEntryFor(std::string_view portName);

}  // namespace porttool::port
