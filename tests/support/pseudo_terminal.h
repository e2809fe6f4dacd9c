#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace porttool::testing {

class WineDevice;

// A pseudo-terminal playing the device: the test holds the master side, the program opens the
// slave through a port name mapped in a fresh ports folder ($PORTTOOL_PORTS).
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }
  const std::string& portsFolder() const { return folder_; }

  // Links the slave into the ports folder as `portName` (e.g. "COM3") and points
  // $PORTTOOL_PORTS at the folder.
  void mapAs(const std::string& portName);

  // Links the slave as `portName` into `folder` (another terminal's ports folder), replacing
  // what is there in one step: a device that comes back where another was.
  void linkInto(const std::string& folder, const std::string& portName);

  // What the device sends: bytes the program will read.
  void write(std::string_view bytes);

  // What the program wrote: exactly `count` bytes, or fewer when `timeout` passes first.
  std::string read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Everything that arrives until nothing more comes for `quiet`.
  std::string readUntilQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(200));

  // The device goes away: the program's reads then hang up, and the links made to it go too (the
  // terminal's number is soon another's, as a USB adapter's node vanishes).
  void closeMaster();

 private:
  int master_ = -1;
  int slave_ = -1;  // held open so the line stays up whatever the program does
  std::string slavePath_;
  std::string folder_;
  std::vector<std::string> links_;
  // Under Wine the terminal is the device host's, reached through this; the port names are COM
  // ports of the Wine prefix and master() is -1. None on Linux.
  std::shared_ptr<WineDevice> remote_;
};

}  // namespace porttool::testing
