#pragma once

// The process's memory as Linux counts it (/proc/self/status), in KiB.
#include <chrono>
#include <string>

namespace porttool::bench {

// A whole small file's text ("" when it can't be read).
std::string fileText(const std::string& path);

// The number behind "<field>:" in a status text; -1 when it has none.
long statusField(const std::string& status, const std::string& field);

// A field of the process's own status: "VmRSS" (resident now), "VmHWM" (peak resident).
long selfStatusKiB(const char* field);

inline long residentKiB() {
  return selfStatusKiB("VmRSS");
}
inline long peakResidentKiB() {
  return selfStatusKiB("VmHWM");
}

// Starts the peak resident memory again from the current resident set (Linux 4.0 and later);
// whether it could.
bool resetPeakResident();

// What one step cost: its time, and its peak resident memory above the resident size before it.
struct StepCost {
  double seconds = 0;
  long peakKiB = 0;
};

template <typename F>
StepCost measureStep(F&& body) {
  resetPeakResident();
  const long before = residentKiB();
  const auto start = std::chrono::steady_clock::now();
  body();
  StepCost cost;
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.peakKiB = peakResidentKiB() - before;
  return cost;
}

}  // namespace porttool::bench
