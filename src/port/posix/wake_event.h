#pragma once

// The eventfd a port's waits watch besides the device, so that another thread can end them.
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace porttool::port::detail {

// Wakes whoever waits on it; nothing where there is none (descriptors ran out).
inline void notify(int eventFd) {
  if (eventFd < 0) return;
  const std::uint64_t one = 1;
  while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Takes the wake-ups given so far, so that the next wait waits again.
inline void drainEvents(int eventFd) {
  if (eventFd < 0) return;
  std::uint64_t count = 0;
  while (::read(eventFd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace porttool::port::detail
