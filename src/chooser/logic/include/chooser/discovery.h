#pragma once

#include <string>
#include <vector>

namespace porttool::chooser {

// Where serial devices are looked for. Tests point these at folders of their own.
struct DiscoveryRoots {
  std::string dev = "/dev";               // ttyUSB*, ttyACM*, ttyS*, serial/by-id/
  std::string sysTty = "/sys/class/tty";  // <name>/type: the serial core's UART type, 0 = none
  std::string ports;                      // the ports folder
};

// How the program will reach a device.
enum class Reach {
  PortsFolder,  // an entry of the ports folder names it
  ShortName,    // COM<n> -> ttyS<n-1>, COMUSB0 -> ttyUSB0, COMACM0 -> ttyACM0
  NeedsLink,    // nothing names it yet: a ports-folder link `portName` -> `linkTarget` is made
  Remote,       // an entry of the ports folder names a port on another machine (`node`: its URL)
};

struct Candidate {
  std::string portName;    // "COM7", "COMUSB0"; for NeedsLink, the free name it will get
  std::string argument;    // what porttool is given: portName without "COM"
  std::string device;      // the path the port name opens (the entry, or the /dev node)
  std::string node;        // the character device it leads to, links followed
  std::string byId;        // its /dev/serial/by-id name, when it has one
  std::string linkTarget;  // NeedsLink: where the new link points (by-id when there is one)
  Reach reach = Reach::ShortName;
};

// The serial devices present, one per device (the same device under several names is listed
// once: by its ports-folder name, else its short name, else as one that needs a link):
// ports-folder entries named COM<suffix> that lead to a character device or name a port on
// another machine (rfc2217://, tcp://), in name order together; ttyUSB<n>, ttyACM<n>
// and ttyS<n> nodes (a ttyS whose serial core reports no UART is left out); /dev/serial/by-id
// names. A short name that a ports-folder entry of the same name hides is no short name: the
// program would open the entry. Ports-folder names first, then USB, ACM, on-board ports, then
// the ones that need a link, each in number order.
std::vector<Candidate> discoverPorts(const DiscoveryRoots& roots);

// A by-id name as a person reads it: "usb-FTDI_FT232R_USB_UART_A10KX3LT-if00-port0" ->
// "FTDI FT232R USB UART A10KX3LT".
std::string readableDeviceName(const std::string& byIdName);

// One line for the list: the port name, the device, and what the device calls itself.
std::string candidateLabel(const Candidate& candidate);

}  // namespace porttool::chooser
