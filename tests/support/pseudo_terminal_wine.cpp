// The pseudo-terminal fixture of the Windows tests under Wine: the device host holds the terminal
// (support/wine_device.h), and its port names are the Wine prefix's COM ports.
#include "support/pseudo_terminal.h"

#include "support/wine_device.h"

namespace porttool::testing {

PseudoTerminal::PseudoTerminal() : remote_(std::make_shared<WineDevice>()) {
  slavePath_ = remote_->slavePath();
}

PseudoTerminal::~PseudoTerminal() = default;

void PseudoTerminal::mapAs(const std::string& portName) {
  remote_->mapAs(portName);
}

void PseudoTerminal::linkInto(const std::string&, const std::string& portName) {
  // The prefix has one set of COM ports, whatever folder another terminal's were in: the name
  // is taken over from the terminal that had it.
  remote_->mapAs(portName);
}

void PseudoTerminal::write(std::string_view bytes) {
  remote_->write(bytes);
}

std::string PseudoTerminal::read(std::size_t count, std::chrono::milliseconds timeout) {
  return remote_->read(count, timeout);
}

std::string PseudoTerminal::readUntilQuiet(std::chrono::milliseconds quiet) {
  return remote_->readUntilQuiet(quiet);
}

void PseudoTerminal::closeMaster() {
  remote_->hangUp();
}

}  // namespace porttool::testing
