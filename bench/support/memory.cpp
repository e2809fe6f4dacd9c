/*
 * Reads whole files as text, picks numbers out of it, and resets the peak through /proc.
 */
#include "support/memory.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace porttool::bench {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long statusField(const std::string& status, const std::string& field) {
  const std::string key = field + ":";
  const auto at = status.find(key);
  if (at == std::string::npos) return -1;
  // strtol skips the blanks and stops at the unit: "VmRSS:   1234 kB" gives 1234.
  return std::strtol(status.c_str() + at + key.size(), nullptr, 10);
}

long selfStatusKiB(const char* field) {
  return statusField(fileText("/proc/self/status"), field);
}

bool resetPeakResident() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  // Flushed so that a refused write shows in the stream's state.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace porttool::bench
