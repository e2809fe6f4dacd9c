#pragma once

// What the network port's tests do with a port on every system, whoever serves it: the bytes they
// send, reading as the reading thread would, and the way an open fails.
#include "port/port_stream.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace porttool::testing {

// Every byte value, `rounds` times over, then a run of 0xFF: the byte Telnet doubles.
inline std::string allByteValues(int rounds = 1) {
  std::string s;
  for (int r = 0; r < rounds; ++r)
    for (int v = 0; v < 256; ++v) s += static_cast<char>(v);
  s += std::string(40, '\xFF');
  return s;
}

// Reads `count` bytes from the port within a few seconds, as the reading thread would.
inline std::string readFromPort(port::PortStream& port, std::size_t count) {
  std::string got(count, '\0');
  std::size_t n = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (n < count && std::chrono::steady_clock::now() < end)
    n += port.Read(got.data() + n, count - n);
  got.resize(n);
  return got;
}

// Up to `count` bytes (within a few seconds) as the reading thread takes a chunk after its first
// byte: a wait for input, then only what has come by then, never a wait. A wait that does not
// end by itself (a socket whose readiness is told only after a receive) is woken at the end.
inline std::string readWhatHasCome(port::PortStream& port, std::size_t count) {
  std::string got;
  std::string chunk(port::PortStream::kInputBufferSize, '\0');
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock l(lock);
    if (!finished.wait_for(l, std::chrono::seconds(10), [&] { return done; })) port.wake();
  });
  while (got.size() < count && port.wait(true) == port::PortEvent::Input)
    got.append(chunk.data(), port.readWaiting(chunk.data(), chunk.size()));
  {
    std::lock_guard l(lock);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  return got;
}

// What the reading thread meets next apart from input, reading what comes meanwhile (a few
// times at most).
inline port::PortEvent nextEvent(port::PortStream& port) {
  for (int i = 0; i < 100; ++i) {
    const port::PortEvent e = port.wait(true);
    if (e != port::PortEvent::Input) return e;
    char byte = 0;
    port.Read(&byte, 1);
  }
  return port::PortEvent::Input;
}

// The message an open ended with, or "" when it opened; the reason alone in `reason`.
inline std::string openFailure(const std::string& name, std::string* reason = nullptr) {
  try {
    auto port = port::PortStream::open(name);
    port::ConfigurePort(*port, 115200);
  } catch (const port::OpenError& e) {
    if (reason) *reason = e.reason();
    return e.what();
  }
  return {};
}

}  // namespace porttool::testing
