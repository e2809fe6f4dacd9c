#pragma once

// The device the benchmarks play: a pseudo-terminal (the tests' own, tests/support/raw_pty.h)
// whose master the benchmark holds and whose slave a ports-folder link names.
#include <cstddef>
#include <string>

namespace porttool::bench {

class Device {
 public:
  Device();
  ~Device() { unplug(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slavePath() const { return slavePath_; }

  // The device is pulled: both ends close.
  void unplug();

  // Writes what fits now; returns how much.
  std::size_t offer(const char* data, std::size_t n);
  // Writes all of it, waiting for room, unless the device is gone; whether it went out.
  bool send(const char* data, std::size_t n);
  bool send(const std::string& bytes) { return send(bytes.data(), bytes.size()); }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace porttool::bench
