#pragma once

#include "chooser/discovery.h"
#include "support/files.h"
#include "support/pseudo_terminal.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace porttool::chooser::testing {

// A scratch folder laid out like /dev, /sys/class/tty and a ports folder. Device nodes are
// links to real pseudo-terminals (a character device each, with its own device number), so
// discovery sees what it would see in /dev, where the nodes themselves can't be made.
class FakeDev {
 public:
  FakeDev();
  FakeDev(const FakeDev&) = delete;
  FakeDev& operator=(const FakeDev&) = delete;

  std::filesystem::path dev() const { return root_ / "dev"; }
  std::filesystem::path sys() const { return root_ / "sys"; }
  std::filesystem::path ports() const { return root_ / "ports"; }
  const std::filesystem::path& root() const { return root_.path(); }
  DiscoveryRoots roots() const { return {dev().string(), sys().string(), ports().string()}; }

  // A new pseudo-terminal, held for the fixture's life.
  porttool::testing::PseudoTerminal& newTerminal();
  // dev/<name> -> a new pseudo-terminal; returns it.
  porttool::testing::PseudoTerminal& node(const std::string& name);
  // dev/serial/by-id/<name> -> target (relative to that folder, as udev makes them, or absolute).
  void byId(const std::string& name, const std::string& target);
  // sys/<name>/type, as the serial core reports it.
  void uartType(const std::string& name, int type);
  // ports/<name> -> target.
  void port(const std::string& name, const std::string& target);
  // A regular file where a node could be.
  void file(const std::filesystem::path& path);

 private:
  porttool::testing::TempFolder root_;
  std::vector<std::unique_ptr<porttool::testing::PseudoTerminal>> terminals_;
};

}  // namespace porttool::chooser::testing
