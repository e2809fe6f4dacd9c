/*
 * Opens a pseudo-terminal pair, keeps both descriptors, and writes to the non-blocking master,
 * either once or in a loop until all is out.
 */
#include "support/device.h"

#include "support/raw_pty.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace porttool::bench {

Device::Device() {
  const testing::RawPty pty = testing::openRawPty({.nonBlockingMaster = true});
  master_ = pty.master;
  slave_ = pty.slave;
  slavePath_ = pty.slavePath;
}

void Device::unplug() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  // -1 marks both ends as closed, so the destructor's later call closes nothing twice.
  master_ = slave_ = -1;
}

std::size_t Device::offer(const char* data, std::size_t n) {
  const ssize_t w = ::write(master_, data, n);
  return w > 0 ? static_cast<std::size_t>(w) : 0;
}

bool Device::send(const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(master_, data + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return false;
    // The terminal is full: wait at most 100 ms for room, then try again.
    pollfd p{master_, POLLOUT, 0};
    ::poll(&p, 1, 100);
  }
  return true;
}

}  // namespace porttool::bench
