#pragma once

// What every benchmark's report is made of.
#include <chrono>
#include <vector>

namespace porttool::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The nearest-rank percentile (q from 0 to 1) of the values; 0 for none.
double percentile(std::vector<double> values, double q);

// A bar's outcome as the reports print it.
inline const char* verdict(bool pass) {
  return pass ? "PASS" : "FAIL";
}

}  // namespace porttool::bench
