/*
 * Samples threads from the text files under /proc/self/task and takes whole-process and
 * calling-thread times from getrusage. sampleTasks lists the ids first and then reads the threads
 * one after another, so its samples are not of one instant and a thread may end in between.
 */
#include "support/tasks.h"

#include "support/memory.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace porttool::bench {

namespace {

// The text behind "<field>:\t" in a status text.
std::string statusText(const std::string& status, const std::string& field) {
  const std::string key = field + ":\t";
  const auto at = status.find(key);
  if (at == std::string::npos) return {};
  const auto end = status.find('\n', at);
  // The value runs to the end of its line: "Name:\tbench\n" gives "bench".
  return status.substr(at + key.size(), end - at - key.size());
}

double cpuOf(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

}  // namespace

std::vector<pid_t> taskIds() {
  std::vector<pid_t> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    ids.push_back(static_cast<pid_t>(std::stol(e.path().filename().string())));
  // A directory listing comes in no promised order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<TaskSample> sampleTask(pid_t tid) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
  const std::string status = fileText(dir + "status");
  // A thread that ended after its id was listed has no status file left, which reads as empty
  // text.
  if (status.empty()) return std::nullopt;
  TaskSample s;
  s.name = statusText(status, "Name");
  // The search takes the first match. The kernel lists this line before the nonvoluntary one,
  // whose name also contains the key.
  s.voluntary = statusField(status, "voluntary_ctxt_switches");
  s.involuntary = statusField(status, "nonvoluntary_ctxt_switches");
  // schedstat's first field is the time on a processor in nanoseconds; stat's ticks are coarser.
  const std::string schedstat = fileText(dir + "schedstat");
  if (!schedstat.empty()) {
    s.cpu = std::strtoull(schedstat.c_str(), nullptr, 10) / 1e9;
  } else {
    const std::string stat = fileText(dir + "stat");
    // The thread's name stands in parentheses and may itself hold blanks or ")", so only the last
    // ")" surely ends it.
    const auto close = stat.rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(stat.substr(close + 2));
      std::string f;
      unsigned long long utime = 0, stime = 0;
      // The text after the name starts at field 3 of stat; utime is field 14 and stime field 15,
      // both in clock ticks.
      for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) {
          stime = std::stoull(f);
          break;
        }
      }
      s.cpu = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  return s;
}

std::map<pid_t, TaskSample> sampleTasks() {
  std::map<pid_t, TaskSample> all;
  for (pid_t tid : taskIds())
    if (auto s = sampleTask(tid)) all[tid] = *s;
  return all;
}

double processCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpuOf(r);
}
double threadCpu() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return cpuOf(r);
}

std::string loadAverage() {
  std::string s = fileText("/proc/loadavg");
  std::istringstream in(s);
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

Machine machineFacts() {
  Machine m;
  m.online = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask may allow fewer processors than are online; if it can't be read, all online
  // ones count.
  m.usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : m.online;
  std::istringstream cpuinfo(fileText("/proc/cpuinfo"));
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) {
      // Skips the colon and the blank after it.
      m.cpuModel = line.substr(line.find(':') + 2);
      break;
    }
  }
  if (m.cpuModel.empty()) m.cpuModel = "unknown";
  utsname u{};
  if (uname(&u) == 0) m.kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
  m.loadAtStart = loadAverage();
  return m;
}

}  // namespace porttool::bench
