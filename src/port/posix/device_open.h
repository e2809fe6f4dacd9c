#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace porttool::port::detail {

// A process that has a terminal open.
struct Opener {
  pid_t pid = 0;
  std::string command;
};

// The other processes that have the terminal `device` (its st_rdev) open, as /proc shows them
// (what fuser finds). This process does not count, nor does a process that holds the master side
// of the same pseudo-terminal: that is the device itself (a virtual device, a test). An ordinary
// user sees only the descriptors of the own user's processes.
std::vector<Opener> otherOpeners(dev_t device);

// One opened port, or why none.
struct OpenedDevice {
  int fd = -1;
  std::string reason;  // for the operator's terminal, when fd < 0
};

// Opens `path` as a port: a character device, a terminal, not this process's own terminal,
// without side effects until it is known to be one; then the lock (flock) and the look for other
// openers, repeated for up to `othersGrace` while some are found; then the terminal's exclusive
// mode, cleared again by exclusiveRelease on every way out that can be caught. Non-blocking,
// not the controlling terminal, closed on exec.
OpenedDevice openDevice(const std::string& path, std::chrono::milliseconds othersGrace);

// Takes `fd`'s exclusive mode off the terminal and forgets it; before closing it.
void exclusiveRelease(int fd);

}  // namespace porttool::port::detail
