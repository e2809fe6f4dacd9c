#pragma once

// For the tests and the benchmarks alike: a pseudo-terminal to play the device.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace porttool::testing {

struct RawPty {
  int master = -1;
  int slave = -1;
  std::string slavePath;
};

struct RawPtyOptions {
  bool nonBlockingMaster = false;
};

// A new pseudo-terminal, raw from the start, so that nothing written before the program
// configures the line is echoed or translated; both sides closed on exec. The caller closes them.
// Throws std::system_error when none can be had.
inline RawPty openRawPty(RawPtyOptions options = {}) {
  RawPty pty;
  char name[256] = {};
  if (openpty(&pty.master, &pty.slave, name, nullptr, nullptr) != 0)
    throw std::system_error(errno, std::generic_category(), "openpty");
  pty.slavePath = name;
  termios t{};
  tcgetattr(pty.slave, &t);
  cfmakeraw(&t);
  tcsetattr(pty.slave, TCSANOW, &t);
  fcntl(pty.master, F_SETFD, FD_CLOEXEC);
  fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
  if (options.nonBlockingMaster)
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  return pty;
}

}  // namespace porttool::testing
