/*
 * Builds the scratch tree that discovery is pointed at: dev and sys exist from construction on,
 * while the ports folder and the deeper ones appear only when a call first needs them, so a test
 * can also see them missing.
 */
#include "fake_dev.h"

#include <fstream>

namespace porttool::chooser::testing {

namespace fs = std::filesystem;

FakeDev::FakeDev() {
  fs::create_directories(dev());
  fs::create_directories(sys());
}

porttool::testing::PseudoTerminal& FakeDev::newTerminal() {
  // Each terminal sits behind a unique_ptr, so references handed out earlier stay valid when the
  // vector grows.
  terminals_.push_back(std::make_unique<porttool::testing::PseudoTerminal>());
  return *terminals_.back();
}

porttool::testing::PseudoTerminal& FakeDev::node(const std::string& name) {
  auto& pty = newTerminal();
  fs::create_symlink(pty.slavePath(), dev() / name);
  return pty;
}

void FakeDev::byId(const std::string& name, const std::string& target) {
  fs::create_directories(dev() / "serial" / "by-id");
  // The target is stored as given and need not exist; a name already taken makes this throw.
  fs::create_symlink(target, dev() / "serial" / "by-id" / name);
}

void FakeDev::uartType(const std::string& name, int type) {
  fs::create_directories(sys() / name);
  std::ofstream(sys() / name / "type") << type << "\n";
}

void FakeDev::port(const std::string& name, const std::string& target) {
  fs::create_directories(ports());
  fs::create_symlink(target, ports() / name);
}

void FakeDev::file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "not a device\n";
}

}  // namespace porttool::chooser::testing
