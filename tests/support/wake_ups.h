#pragma once

#ifndef _WIN32
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

namespace porttool::testing {

#ifdef _WIN32
// A Windows test under Wine is a Linux process whose /proc is on drive Z:; Windows itself has
// no count of a thread's switches.
inline const std::filesystem::path kProc = "Z:\\proc";
// The reading thread of a Windows port reads in slices of at most 55 ms (its synchronous handle
// carries one request at a time), so a receiving port with no data wakes it that often.
inline constexpr double kIdleReceivingWakeUps = 1000.0 / 55;

// The calling thread's task: /proc/thread-self is whichever thread opens it.
inline std::string ownTask() {
  std::ifstream status(kProc / "thread-self" / "status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Pid:")) return std::to_string(std::stol(line.substr(4)));
  return {};
}
#else
inline const std::filesystem::path kProc = "/proc";
inline constexpr double kIdleReceivingWakeUps = 0;

inline std::string ownTask() {
  return std::to_string(syscall(SYS_gettid));
}
#endif

// Whether otherThreadsSwitches can count.
inline bool canCountWakeUps() {
  std::error_code ec;
  return std::filesystem::is_directory(kProc / "self" / "task", ec);
}

// Times the process's threads other than the calling one gave up the processor to wait since
// they started: each wake-up of a waiting thread ends in one. Being put off the processor by
// another program is left out: on a loaded machine it counted several a second for a thread
// that woke once.
inline long otherThreadsSwitches() {
  long total = 0;
  const std::string self = ownTask();
  for (const auto& task : std::filesystem::directory_iterator(kProc / "self" / "task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:"))
        total += std::stol(line.substr(line.find(':') + 1));
  }
  return total;
}

}  // namespace porttool::testing
