// A port on another machine, on the loopback: a real ser2net in front of a pseudo-terminal.
// Throughput from the device and the latency of a send, through porttool's port beside pyserial's
// rfc2217:// client in the same run and beside porttool on the pseudo-terminal directly; and the
// reading thread's wake-ups while nothing arrives. Prints a report; no part of ctest.
#include "port/port_stream.h"
#include "support/raw_pty.h"
#include "support/ser2net.h"
#include "support/stats.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace porttool;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kFlood = 16u << 20;
constexpr int kSamples = 2000;

using porttool::bench::seconds;

// Writes `count` bytes of every value into the master as fast as it takes them.
void flood(int master, std::size_t count) {
  std::vector<unsigned char> block(64 * 1024);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(master, block.data(), std::min(block.size(), count - done));
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

// MB/s of the device's flood through the port, read as the reading thread does.
double portThroughput(port::PortStream& port, int master) {
  std::vector<unsigned char> buf(64 * 1024);
  const auto start = Clock::now();
  std::thread device(flood, master, kFlood);
  std::size_t got = 0;
  while (got < kFlood && Clock::now() - start < 60s) got += port.Read(buf.data(), buf.size());
  const double s = seconds(Clock::now() - start);
  device.join();
  return got / s / 1e6;
}

struct Latency {
  double p50, p95, max;
};

Latency summary(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 95 / 100], us.back()};
}

// From Write until the byte is readable at the master, in µs.
Latency sendLatency(port::PortStream& port, int master) {
  std::vector<double> us;
  unsigned char b = 0;
  for (int i = 0; i < kSamples; ++i) {
    b = static_cast<unsigned char>(i);
    const auto start = Clock::now();
    port.Write(&b, 1);
    pollfd p{master, POLLIN, 0};
    ::poll(&p, 1, 1000);
    const auto end = Clock::now();
    unsigned char got = 0;
    if (::read(master, &got, 1) == 1)
      us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  return summary(us);
}

long threadSwitches() {
  long total = 0;
  const std::string self = std::to_string(syscall(SYS_gettid));
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::stol(line.substr(24));
  }
  return total;
}

// Wake-ups a second of a reading thread that waits for input that does not come.
double idleWakeUps(port::PortStream& port) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) port.wait(true);
  });
  std::this_thread::sleep_for(300ms);
  const long before = threadSwitches();
  std::this_thread::sleep_for(3s);
  const double perSecond = (threadSwitches() - before) / 3.0;
  stop = true;
  port.wake();
  reader.join();
  return perSecond;
}

// Paused reception: nothing read while the device writes until it can write no more (for half a
// second); then everything read back. Bytes held in all, and whether they all came back.
std::pair<std::size_t, bool> pausedHold(port::PortStream& port, int master) {
  const int flags = ::fcntl(master, F_GETFL);
  ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
  std::vector<unsigned char> block(4096);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i);
  std::size_t written = 0;
  auto lastProgress = Clock::now();
  while (Clock::now() - lastProgress < 500ms && written < (256u << 20)) {
    const ssize_t n = ::write(master, block.data(), block.size());
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      lastProgress = Clock::now();
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  ::fcntl(master, F_SETFL, flags);
  std::vector<unsigned char> buf(64 * 1024);
  std::size_t got = 0;
  bool exact = true;
  const auto end = Clock::now() + 30s;
  while (got < written && Clock::now() < end) {
    const std::size_t n = port.Read(buf.data(), buf.size());
    for (std::size_t i = 0; i < n; ++i)
      if (buf[i] != static_cast<unsigned char>((got + i) % 4096)) exact = false;
    got += n;
  }
  return {written, exact && got == written};
}

// pyserial's rfc2217:// client: MB/s of the same flood, and from write until the byte is at the
// master (its write returns once the byte is handed to the socket, as ours does).
struct Pyserial {
  bool ran = false;
  double mbps = 0;
  Latency latency{};
};

Pyserial pyserial(const std::string& url, int master) {
  Pyserial r;
  const std::string python = "/usr/bin/python3";
  if (::access(python.c_str(), X_OK) != 0) return r;
  const std::string script = R"(
import serial, sys, time
n = int(sys.argv[2])
s = serial.serial_for_url(sys.argv[1], baudrate=115200, timeout=1)
sys.stdout.write("ready\n"); sys.stdout.flush()
got = 0
start = time.monotonic()
while got < n:
    got += len(s.read(65536))
print(n / (time.monotonic() - start) / 1e6)
for i in range(int(sys.argv[3])):
    line = sys.stdin.readline()
    s.write(bytes([i & 0xFF]))
    print(time.monotonic_ns()); sys.stdout.flush()
s.close()
)";
  const std::string command = python + " -c '" + script + "' " + url + " " +
                              std::to_string(kFlood) + " " + std::to_string(kSamples);
  std::fflush(stdout);  // not twice, by the child too
  int toChild[2], fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  FILE* out = ::fdopen(fromChild[0], "r");
  char line[128];
  if (!std::fgets(line, sizeof line, out)) return r;  // "ready", or it failed to import
  std::thread device(flood, master, kFlood);
  if (std::fgets(line, sizeof line, out)) r.mbps = std::atof(line);
  device.join();
  std::vector<double> us;
  for (int i = 0; i < kSamples; ++i) {
    ::write(toChild[1], "\n", 1);
    pollfd p{master, POLLIN, 0};
    ::poll(&p, 1, 1000);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned char got = 0;
    ::read(master, &got, 1);
    if (!std::fgets(line, sizeof line, out)) break;
    const double sentNs = std::atof(line);
    const double atNs = now.tv_sec * 1e9 + now.tv_nsec;
    // The byte can be at the master before the script has printed when it wrote it.
    us.push_back(std::max(0.0, (atNs - sentNs) / 1000.0));
  }
  ::close(toChild[1]);
  std::fclose(out);
  ::waitpid(pid, nullptr, 0);
  if (!us.empty()) {
    r.latency = summary(us);
    r.ran = r.mbps > 0;
  }
  return r;
}

}  // namespace

int main() {
  if (!testing::Ser2net::available()) {
    std::printf("ser2net is not installed (scripts/setup.sh)\n");
    return 1;
  }
  const testing::RawPty pty = testing::openRawPty();
  testing::TempFolder folder;
  ::setenv("PORTTOOL_PORTS", folder.path().c_str(), 1);
  std::filesystem::create_symlink(pty.slavePath, folder / "COM1");

  double direct = 0;
  Latency directLatency{};
  {
    auto port = port::PortStream::open("COM1");
    port::ConfigurePort(*port, 115200);
    direct = portThroughput(*port, pty.master);
    directLatency = sendLatency(*port, pty.master);
  }

  std::printf("flood of %zu MiB from the device, %d one-byte sends\n", kFlood >> 20, kSamples);
  std::printf("%-40s %8s %8s %8s %8s\n", "", "MB/s", "p50 µs", "p95 µs", "max µs");
  const auto row = [](const char* what, double mbps, const Latency& l) {
    std::printf("%-40s %8.1f %8.0f %8.0f %8.0f\n", what, mbps, l.p50, l.p95, l.max);
  };
  row("porttool, pseudo-terminal", direct, directLatency);

  // ser2net as configured by default, and with buffers of 64 KiB and no wait for more bytes.
  // The same in raw mode (tcp://, no Telnet on either side) shows what ser2net itself carries.
  constexpr const char* kTuned =
      "    dev-to-net-bufsize: 65536\n    net-to-dev-bufsize: 65536\n    chardelay: false\n";
  const struct {
    const char* name;
    const char* options;
    testing::Ser2net::Mode mode;
  } setups[] = {
      {"ser2net defaults", "", testing::Ser2net::Mode::Rfc2217},
      {"ser2net 64 KiB buffers, no chardelay", kTuned, testing::Ser2net::Mode::Rfc2217},
      {"ser2net raw (tcp://), 64 KiB buffers, no chardelay", kTuned, testing::Ser2net::Mode::Raw},
  };
  int n = 9;
  for (const auto& setup : setups) {
    testing::Ser2net server(pty.slavePath, setup.mode, setup.options);
    const std::string name = "COM" + std::to_string(n++);
    std::filesystem::create_symlink(server.url(), folder / name);
    double network = 0;
    Latency networkLatency{};
    double idle = 0;
    std::pair<std::size_t, bool> hold;
    {
      auto port = port::PortStream::open(name);
      port::ConfigurePort(*port, 115200);
      network = portThroughput(*port, pty.master);
      networkLatency = sendLatency(*port, pty.master);
      idle = idleWakeUps(*port);
      hold = pausedHold(*port, pty.master);
    }
    std::this_thread::sleep_for(200ms);  // ser2net lets the first client go
    const Pyserial py = setup.mode == testing::Ser2net::Mode::Rfc2217
                            ? pyserial(server.url(), pty.master)
                            : Pyserial{};
    std::printf("%s:\n", setup.name);
    row("  porttool through ser2net", network, networkLatency);
    if (py.ran)
      row("  pyserial, rfc2217 through ser2net", py.mbps, py.latency);
    else if (setup.mode == testing::Ser2net::Mode::Rfc2217)
      std::printf("  pyserial: not run (python3-serial missing, or it failed)\n");
    std::printf("  network / direct throughput: %.0f %%\n", 100 * network / direct);
    if (py.ran) std::printf("  porttool / pyserial throughput: %.1f x\n", network / py.mbps);
    std::printf("  idle reading thread, reception on: %.1f wake-ups a second\n", idle);
    std::printf("  paused: %.1f MiB held before the device could write no more, %s\n",
                hold.first / 1048576.0, hold.second ? "all read back exactly" : "NOT all back");
  }
  return 0;
}
