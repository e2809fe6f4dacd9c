/*
 * Plays a device over a pseudo-terminal: the test reads and writes the master, while the program
 * opens the slave through symlinks. The constructor opens the pair and makes a folder for the
 * links; mapAs or linkInto then publishes the slave under a port name. Closing the master also
 * removes the links that still lead to this slave, and the destructor does the same before
 * deleting the folder.
 */
#include "support/pseudo_terminal.h"
#include "support/raw_pty.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace porttool::testing {

namespace {
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

PseudoTerminal::PseudoTerminal() {
  const RawPty pty = openRawPty();
  master_ = pty.master;
  slave_ = pty.slave;
  slavePath_ = pty.slavePath;
  std::string tmpl = (std::filesystem::temp_directory_path() / "porttool-ports-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) fail("mkdtemp");
  folder_ = tmpl;
}

PseudoTerminal::~PseudoTerminal() {
  closeMaster();
  if (slave_ >= 0) ::close(slave_);
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void PseudoTerminal::mapAs(const std::string& portName) {
  std::filesystem::path link = std::filesystem::path(folder_) / portName;
  std::error_code ec;
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(slavePath_, link);
  links_.push_back(link.string());
  // This changes the whole process and outlasts the object; the last terminal mapped wins.
  setenv("PORTTOOL_PORTS", folder_.c_str(), 1);
}

void PseudoTerminal::linkInto(const std::string& folder, const std::string& portName) {
  const std::filesystem::path link = std::filesystem::path(folder) / portName;
  // create_symlink fails on an existing name, so the link is made aside and renamed over the old
  // one, leaving no moment without a link.
  const std::filesystem::path temporary = link.string() + ".new";
  std::error_code ec;
  std::filesystem::remove(temporary, ec);
  std::filesystem::create_symlink(slavePath_, temporary);
  std::filesystem::rename(temporary, link);
  links_.push_back(link.string());
}

void PseudoTerminal::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // A non-blocking master with a full buffer ends up here: wait up to 100 ms for room, then
        // retry the same bytes.
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      fail("write to master");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string PseudoTerminal::read(std::size_t count, std::chrono::milliseconds timeout) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A time-out or an interrupted poll returns to the deadline check, so signals don't lengthen
    // the wait.
    if (r <= 0) continue;
    char buf[4096];
    // With count 5000 and 4096 bytes already read, this asks for 904; later bytes stay queued for
    // the next call.
    std::size_t want = std::min(sizeof buf, count - out.size());
    ssize_t n = ::read(master_, buf, want);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string PseudoTerminal::readUntilQuiet(std::chrono::milliseconds quiet) {
  std::string out;
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    // The quiet period restarts after each chunk, so a steady sender keeps this loop going without
    // an overall limit.
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void PseudoTerminal::closeMaster() {
  // Lets the destructor call this again after a test has already hung up.
  if (master_ < 0) return;
  ::close(master_);
  master_ = -1;
  // Only the links that still lead here: another terminal may have taken the name since.
  for (const std::string& link : links_) {
    std::error_code ec;
    if (std::filesystem::read_symlink(link, ec) == slavePath_ && !ec)
      std::filesystem::remove(link, ec);
  }
  links_.clear();
}

}  // namespace porttool::testing
