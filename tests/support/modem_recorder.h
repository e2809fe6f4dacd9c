#pragma once

// Modem-line commands as a port gives them: a pseudo-terminal has no modem lines to look at.
#include "port/port_stream.h"

#include <mutex>
#include <utility>
#include <vector>

namespace porttool::testing {

// Records the commands from any thread while recording; otherwise hands them to the system's
// call, as a port without calls of its own does. Outlives the ports it is given to.
class ModemRecorder {
 public:
  explicit ModemRecorder(bool recording = true) : recording_(recording) {}

  port::ModemCalls calls() {
    return {[this](port::NativeHandle device, port::ModemCommand command) {
      {
        std::lock_guard lock(mutex_);
        if (recording_) return seen_.push_back(command);
      }
      port::systemModemCall(device, command);
    }};
  }

  void record(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
  }

  // What came since the last take.
  std::vector<port::ModemCommand> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  std::mutex mutex_;
  bool recording_;
  std::vector<port::ModemCommand> seen_;
};

}  // namespace porttool::testing
