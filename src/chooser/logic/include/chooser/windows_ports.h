#pragma once

// The serial ports Windows knows, for the chooser on Windows.
#include <memory>
#include <string>
#include <vector>

namespace porttool::chooser {

struct WindowsPort {
  std::string portName;      // "COM3"
  std::string friendlyName;  // "USB Serial Port (COM3)"; empty when only the registry names it
  std::string maker;         // "FTDI"
  bool operator==(const WindowsPort&) const = default;
};

// Where the ports come from: the device manager's entries (SetupAPI: the Ports class and the COM
// port interface), and the registry's list of serial ports in use, which also names ports that
// have no device entry (some virtual ports). Tests give lists of their own.
class PortLister {
 public:
  virtual ~PortLister() = default;
  virtual std::vector<WindowsPort> devices() const = 0;
  // The data of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: "COM3", ...
  virtual std::vector<std::string> serialComm() const = 0;
};

// Every COM<n> port once, in number order: a device entry's names where there is one, else the
// registry's bare name. Names that are no COM<n> (a driver's own) are left out: the program
// opens COM ports by number.
std::vector<WindowsPort> listPorts(const PortLister& lister);

// One line for the list: "COM3 - USB Serial Port (FTDI)".
std::string portLabel(const WindowsPort& port);

// What porttool.exe is given for the port: its number.
std::string portArgument(const WindowsPort& port);

// The system's lister.
std::unique_ptr<PortLister> systemPortLister();

// Why the port can't be opened now, in plain words; empty when it can (it is opened and closed
// again, its settings as they were).
std::string openProblem(const std::string& portName);

}  // namespace porttool::chooser
