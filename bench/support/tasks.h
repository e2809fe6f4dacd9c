#pragma once

// The process's threads and the machine it runs on, as Linux tells them (/proc).
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace porttool::bench {

// The process's threads, in order.
std::vector<pid_t> taskIds();

struct TaskSample {
  std::string name;
  long voluntary = 0;
  long involuntary = 0;
  double cpu = 0;  // seconds on a processor
  long switches() const { return voluntary + involuntary; }
};

// One thread's name, switches and time on a processor; nothing when it has gone.
std::optional<TaskSample> sampleTask(pid_t tid);
std::map<pid_t, TaskSample> sampleTasks();

// Seconds on a processor: the whole process's, the calling thread's.
double processCpu();
double threadCpu();

struct Machine {
  int online = 0;
  int usable = 0;
  std::string cpuModel;
  std::string kernel;
  std::string loadAtStart;
  std::string loadAtEnd;
};

// The load average's three figures.
std::string loadAverage();
// The processors (online, usable by this process), their model, the kernel, the load now.
Machine machineFacts();

}  // namespace porttool::bench
