/*
 * Merges the two sources of a PortLister into one list of COM ports, and words the labels and the
 * open problems the window shows. Each name is reduced to its number by comNumber, which serves as
 * key for both merging and sorting. Device entries go in first, because the registry's bare names
 * may only fill the gaps they leave.
 */
#include "chooser/windows_ports.h"

#include "port/port_stream.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace porttool::chooser {

namespace {

// The number of a COM<n> name (any case), 0 when it is none.
unsigned long comNumber(const std::string& name) {
  // At most nine digits follow "COM", so the number can't overflow a 32-bit unsigned long.
  if (name.size() < 4 || name.size() > 12) return 0;
  for (int i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[static_cast<std::size_t>(i)])) != "COM"[i])
      return 0;
  unsigned long n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    n = n * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  return n;
}

}  // namespace

std::vector<WindowsPort> listPorts(const PortLister& lister) {
  // Ordered by number, so COM10 comes after COM9, which sorting by text would reverse.
  std::map<unsigned long, WindowsPort> byNumber;
  for (WindowsPort port : lister.devices()) {
    const unsigned long n = comNumber(port.portName);
    if (n == 0) continue;
    // Spellings such as "com3" and "COM003" become "COM3", the form portLabel and portArgument
    // build on.
    port.portName = "COM" + std::to_string(n);
    // The same port under the class and the interface: the entry that says more wins.
    WindowsPort& kept = byNumber[n];
    // An empty port name means the map has just made this entry. Otherwise the first one found
    // stays, unless it lacks a friendly name and the new one has it; then the whole entry is
    // replaced, maker included.
    if (kept.portName.empty() || (kept.friendlyName.empty() && !port.friendlyName.empty()))
      kept = port;
  }
  for (const std::string& name : lister.serialComm()) {
    const unsigned long n = comNumber(name);
    if (n == 0 || byNumber.count(n)) continue;
    byNumber[n].portName = "COM" + std::to_string(n);
  }
  std::vector<WindowsPort> ports;
  for (auto& [n, port] : byNumber) ports.push_back(std::move(port));
  return ports;
}

std::string portLabel(const WindowsPort& port) {
  std::string label = port.portName;
  // "USB Serial Port (COM3)" says the port name again.
  std::string friendly = port.friendlyName;
  const std::string suffix = " (" + port.portName + ")";
  // The friendly name must be longer than the suffix, so something is left after the cut: "USB
  // Serial Port (COM3)" becomes "USB Serial Port".
  if (friendly.size() > suffix.size() &&
      friendly.compare(friendly.size() - suffix.size(), suffix.size(), suffix) == 0)
    friendly.erase(friendly.size() - suffix.size());
  if (!friendly.empty()) label += " - " + friendly;
  // A maker already named in the friendly text isn't repeated.
  if (!port.maker.empty() && friendly.find(port.maker) == std::string::npos)
    label += " (" + port.maker + ")";
  return label;
}

std::string portArgument(const WindowsPort& port) {
  return port.portName.size() > 3 ? port.portName.substr(3) : port.portName;
}

std::string openProblem(const std::string& portName) {
  try {
    // The stream is a temporary, destroyed at the end of this statement, so the port is free again
    // before porttool is started.
    port::PortStream::open(portName);
    return {};
  } catch (const port::OpenError& e) {
    const std::string& reason = e.reason();
    // The reasons are matched by their exact wording in OpenError; one worded differently gets the
    // general message at the end.
    if (reason == "no such port")
      return portName +
             " is not there any more: the adapter may have been unplugged. Plug it "
             "in again, or choose another port.";
    // Only the beginning is compared, since more may follow it; the message then shows the reason
    // in full.
    if (reason.rfind("in use by another program", 0) == 0)
      return portName + " is " + reason +
             ". Close the other program (a terminal, a modem or sync tool) and try again.";
    if (reason == "not a serial port")
      return portName + " is no serial port: its line settings can't be read.";
    return portName + " can't be opened: " + reason + ".";
  }
}

}  // namespace porttool::chooser
