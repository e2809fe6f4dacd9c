// port_bench_win: what the Windows port costs, under Wine on a pseudo-terminal of the device host
// mapped as a COM port (or on Windows with PORTTOOL_BENCH_PORT naming a port whose far end
// floods): a flood of random bytes read as the reception worker reads them (a wait for input,
// then one Read a byte), its rate, the system reads it took; the reading thread's wake-ups a
// second while receiving with nothing coming and while paused; how soon a device that went is in
// use again. With --remote the same through the network port: the pseudo-terminal served by the
// device host's ser2net on the loopback (RFC 2217), named in a ports file of the run's own, and
// ser2net stopped and started again for the reconnect. One run prints the report; the exit code
// is 0 whatever the figures (1 only when it cannot run). Usage: port_bench_win [--remote] [MiB]
#include "port/port_stream.h"
#include "support/files.h"
#include "support/port_broadcast.h"
#include "support/wine_device.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using porttool::port::PortCounters;
using porttool::port::PortEvent;
using porttool::port::PortStream;
using porttool::testing::WineDevice;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The worker's loop until `count` bytes have come; the bytes' checksum.
std::uint64_t receive(PortStream& port, std::size_t count) {
  std::uint64_t sum = 0;
  std::size_t got = 0;
  unsigned char b = 0;
  while (got < count && port.wait(true) == PortEvent::Input) {
    if (port.Read(&b, 1) != 1) continue;
    sum = sum * 31 + b;
    ++got;
  }
  return got == count ? sum : 0;
}

// The reading thread's wake-ups a second over `seconds`, waiting as the worker does.
double wakeUpsPerSecond(PortStream& port, bool receiving, double seconds) {
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    port.wake();
  });
  const PortCounters before = port.counters();
  const Clock::time_point start = Clock::now();
  while (port.wait(receiving) != PortEvent::Woken) {
  }
  const double s = secondsSince(start);
  waker.join();
  return static_cast<double>(port.counters().wakeUps - before.wakeUps - 1) / s;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // each line as it is measured
  const bool remote = argc > 1 && std::strcmp(argv[1], "--remote") == 0;
  if (remote) --argc, ++argv;
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  if (!WineDevice::available()) {
    std::fprintf(stderr, "port_bench_win: %s\n", WineDevice::unavailableReason().c_str());
    return 1;
  }
  WineDevice device;
  const porttool::testing::TempFolder folder;
  std::string name = "COM250";
  if (remote) {
    name = "COM9";
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(device.serveOverNetwork());
    std::ofstream(folder / "ports.txt") << name << " " << url << "\n";
    _putenv_s("PORTTOOL_PORTS", folder.path().string().c_str());
  } else {
    device.mapAs(name);
  }
  auto port = PortStream::open(name);
  porttool::port::ConfigurePort(*port, 115200);
  std::printf("port_bench_win: %s%s%s under %s\n", name.c_str(), remote ? " " : "",
              port->address().c_str(), WineDevice::underWine() ? "Wine" : "Windows");

  // The flood.
  std::string flood(mib << 20, '\0');
  std::mt19937 random(1);
  std::uint64_t expected = 0;
  for (char& c : flood) {
    c = static_cast<char>(random() & 0xff);
    expected = expected * 31 + static_cast<unsigned char>(c);
  }
  const PortCounters before = port->counters();
  const Clock::time_point start = Clock::now();
  std::thread sender([&] {
    for (std::size_t at = 0; at < flood.size(); at += 1 << 16)
      device.write(std::string_view(flood).substr(at, 1 << 16));
  });
  const std::uint64_t sum = receive(*port, flood.size());
  const double s = secondsSince(start);
  sender.join();
  const PortCounters after = port->counters();
  const double reads = static_cast<double>(after.systemReads - before.systemReads);
  std::printf(
      "flood: %zu MiB in %.2f s, %.2f MB/s, %s; %.0f system reads, %.5f a byte, %.0f "
      "bytes a read; overruns %llu\n",
      mib, s, static_cast<double>(flood.size()) / s / 1e6,
      sum == expected ? "bytes exact" : "BYTES DIFFER", reads,
      reads / static_cast<double>(flood.size()), static_cast<double>(flood.size()) / reads,
      static_cast<unsigned long long>(after.overruns));

  // Idle: a first wait settles how the driver tells of input.
  wakeUpsPerSecond(*port, true, 0.3);
  std::printf("idle, receiving: %.2f wake-ups a second\n", wakeUpsPerSecond(*port, true, 3));
  std::printf("idle, paused: %.2f wake-ups a second\n", wakeUpsPerSecond(*port, false, 3));

  // Gone and back.
  const auto goAway = [&] {
    if (remote)
      device.stopServer();
    else
      device.hangUp();
    // As the worker does: what the wait says is there is read (a link that closed says so then).
    for (PortEvent e = port->wait(true); e != PortEvent::Gone; e = port->wait(true)) {
      unsigned char b = 0;
      if (e == PortEvent::Input) port->Read(&b, 1);
    }
  };
  goAway();
  if (!remote) std::printf("gone: %.2f wake-ups a second\n", wakeUpsPerSecond(*port, true, 3));
  if (remote)
    device.startServer();
  else
    device.comeBack();
  const Clock::time_point back = Clock::now();
  const PortEvent event = port->wait(true);
  std::printf("reconnect: %s %.0f ms after the port was there again\n",
              event == PortEvent::Back ? "back" : "NOT BACK", secondsSince(back) * 1000);
  if (remote) return 0;

  // The same with the wait under way, as the worker's is: the driver telling nothing (the slow
  // look), and the message Windows sends when a port comes (Wine sends none for these).
  for (const bool told : {false, true}) {
    goAway();
    PortEvent event = PortEvent::Woken;
    Clock::time_point backAt;
    std::thread reader([&] {
      event = port->wait(true);
      backAt = Clock::now();
    });
    std::this_thread::sleep_for(200ms);
    device.comeBack();
    const Clock::time_point there = Clock::now();
    if (told) porttool::testing::tellOfDeviceChange(DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, name);
    reader.join();
    std::printf("reconnect while waiting, %s: %s %.0f ms after the port was there again\n",
                told ? "told" : "not told", event == PortEvent::Back ? "back" : "NOT BACK",
                std::chrono::duration<double>(backAt - there).count() * 1000);
  }
  return 0;
}
