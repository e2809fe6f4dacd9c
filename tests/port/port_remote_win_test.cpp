// Ports on other machines in the Windows build, named in its ports folder: a real ser2net (the
// device host's, on the loopback, which Wine's sockets share with Linux) in front of a
// pseudo-terminal, and servers of the test's own where a failure needs one.
#include "port/port_stream.h"
#include "port/win/ports_file.h"
#include "remote_port_util.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/wine_device.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h, which must come before it
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace porttool::port {
namespace {

using namespace std::chrono_literals;
using testing::allByteValues;
using testing::LineSettings;
using testing::nextEvent;
using testing::openFailure;
using testing::readFromPort;
using testing::readWhatHasCome;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::WineDevice;

// The seconds left on the keep-alive timer of the connection from the loopback port `local`, as
// Linux shows it in /proc/net/tcp (timer 2 is keep-alive; its time in hundredths of a second);
// nothing when that connection runs no such timer.
std::optional<double> keepAliveTimerS(int local) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", local);
  std::ifstream table("Z:\\proc\\net\\tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, mine, theirs, state, queues, timer;
    fields >> slot >> mine >> theirs >> state >> queues >> timer;
    if (!mine.ends_with(wanted) || timer.size() < 4) continue;
    if (timer.substr(0, 3) != "02:") return std::nullopt;
    return std::stoul(timer.substr(3), nullptr, 16) / 100.0;
  }
  return std::nullopt;
}

// Winsock for the test's own sockets.
struct Winsock {
  Winsock() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};

// A listening socket of the test's own on 127.0.0.1 that accepts nothing.
class Listener {
 public:
  explicit Listener(int backlog) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (backlog >= 0) ::listen(socket_, backlog);
  }
  ~Listener() { ::closesocket(socket_); }
  int port() const { return port_; }

 private:
  Winsock winsock_;
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

// A server of the test's own on [::1] that sends back what it hears from one client.
class EchoServer6 {
 public:
  EchoServer6() {
    socket_ = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    int len = sizeof a;
    ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin6_port);
    ::listen(socket_, 1);
    thread_ = std::thread([this] {
      const SOCKET client = ::accept(socket_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      char buffer[4096];
      for (int n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) ::send(client, buffer, n, 0);
      ::closesocket(client);
    });
  }
  ~EchoServer6() {
    ::closesocket(socket_);  // ends an accept still waiting
    thread_.join();
  }
  int port() const { return port_; }

 private:
  Winsock winsock_;
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
};

TEST(NetworkPortIpv6, AnAddressInBracketsIsReachedAndCarriesEveryByte) {
  const TempFolder folder;
  const ScopedEnv ports("PORTTOOL_PORTS", folder.path().string());
  std::optional<EchoServer6> server;
  server.emplace();
  const std::string url = "tcp://[::1]:" + std::to_string(server->port());
  std::ofstream(folder / "ports.txt") << "COM7 " << url << "\n";
  {
    auto port = PortStream::open("COM7");
    ConfigurePort(*port, 115200);
    EXPECT_EQ(port->address(), url);
    const std::string bytes = allByteValues(2);
    ASSERT_EQ(port->Write(bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(readFromPort(*port, bytes.size()), bytes);
  }
  server.reset();
}

// The ports folder of the test's own, and a pseudo-terminal in the device host that a real
// ser2net serves.
class NetworkPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WineDevice::available()) GTEST_SKIP() << WineDevice::unavailableReason();
    // The device host's machine, which Wine shows as drive Z:.
    if (!std::filesystem::exists("Z:\\usr\\sbin\\ser2net"))
      GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh)";
    device_ = std::make_unique<WineDevice>();
  }

  // ser2net in front of the device; its URL.
  std::string serve(bool raw = false) {
    const int port = device_->serveOverNetwork(raw);
    return std::string(raw ? "tcp" : "rfc2217") + "://127.0.0.1:" + std::to_string(port);
  }

  // The ports file, as `bytes`.
  void portsFile(const std::string& bytes) {
    std::ofstream(folder_ / "ports.txt", std::ios::binary) << bytes;
  }
  // One more line of the ports file.
  void entry(const std::string& name, const std::string& url) {
    lines_ += name + " " + url + "\r\n";
    portsFile(lines_);
  }

  std::unique_ptr<PortStream> openConfigured(const std::string& name = "COM9",
                                             std::int32_t speed = 115200) {
    try {
      auto port = PortStream::open(name);
      ConfigurePort(*port, speed);
      return port;
    } catch (const OpenError& e) {
      ADD_FAILURE() << e.reason() << " (" << e.device() << ")";
      throw;
    }
  }

  // The modem lines ser2net has set, once they are `want` (or after a few seconds).
  std::string lines(const std::string& want) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    std::string seen = device_->serverModemLines();
    while (seen != want && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
      seen = device_->serverModemLines();
    }
    return seen;
  }

  TempFolder folder_;
  ScopedEnv ports_{"PORTTOOL_PORTS", folder_.path().string()};
  std::string lines_;
  std::unique_ptr<WineDevice> device_;
};

TEST_F(NetworkPort, TheLineIsSetAndEveryByteGoesBothWaysExactly) {
  const std::string url = serve();
  entry("COM9", url);
  for (const std::int32_t speed : {115200, 9600}) {
    SCOPED_TRACE(speed);
    auto port = openConfigured("COM9", speed);
    EXPECT_EQ(port->address(), url);
    EXPECT_TRUE(port->present());
    const LineSettings line = device_->lineSettings();
    EXPECT_EQ(line.outputSpeed, static_cast<std::uint32_t>(speed)) << line.text;
    EXPECT_EQ(line.inputSpeed, static_cast<std::uint32_t>(speed)) << line.text;
    EXPECT_EQ(line.dataBits, 8) << line.text;
    for (const char* flag : {"PARENB", "CSTOPB", "CRTSCTS"}) EXPECT_EQ(line.cflag.count(flag), 0u);
    for (const char* flag : {"ICANON", "ECHO", "ISIG", "IEXTEN"})
      EXPECT_EQ(line.lflag.count(flag), 0u) << flag;
    EXPECT_EQ(line.oflag.count("OPOST"), 0u);
    for (const char* flag : {"IXON", "IXOFF", "ICRNL", "INLCR", "ISTRIP"})
      EXPECT_EQ(line.iflag.count(flag), 0u) << flag;
  }
  auto port = openConfigured();
  const std::string out = allByteValues(4);
  ASSERT_EQ(port->Write(out.data(), out.size()), out.size());
  EXPECT_EQ(device_->read(out.size(), 5s), out);
  device_->write(out);
  EXPECT_EQ(readFromPort(*port, out.size()), out);
  // One byte at a time too, as the reading thread takes them.
  device_->write(std::string_view("\xFF\x00\xFF", 3));
  std::string one;
  for (int i = 0; i < 3; ++i) one += readFromPort(*port, 1);
  EXPECT_EQ(one, std::string("\xFF\x00\xFF", 3));
}

// The reading thread's chunk takes what the socket holds without a wait, through the Telnet
// layer, every byte once and in order; nothing at once when nothing waits.
TEST_F(NetworkPort, WhatHasComeIsTakenWithoutAWait) {
  entry("COM9", serve());
  auto port = openConfigured();
  const std::string flood = allByteValues(256);
  std::thread device([&] { device_->write(flood); });
  const std::string got = readWhatHasCome(*port, flood.size());
  device.join();
  EXPECT_EQ(got.size(), flood.size());
  EXPECT_TRUE(got == flood);
  EXPECT_EQ(port->buffered(), 0u);
  char more[16];
  EXPECT_EQ(port->readWaiting(more, sizeof more), 0u);
}

TEST_F(NetworkPort, ModemLinesReachTheDeviceAndComeBackWithTheServer) {
  entry("COM9", serve());
  auto port = openConfigured();
  EXPECT_EQ(lines("DTR=0 RTS=0"), "DTR=0 RTS=0");
  const struct {
    bool dtr, rts;
    const char* seen;
  } steps[] = {{true, false, "DTR=1 RTS=0"},
               {true, true, "DTR=1 RTS=1"},
               {false, true, "DTR=0 RTS=1"},
               {false, false, "DTR=0 RTS=0"}};
  for (const auto& s : steps) {
    ApplyModemLines(*port, s.dtr, s.rts);
    EXPECT_EQ(lines(s.seen), s.seen);
  }
  ApplyModemLines(*port, true, true);
  ASSERT_EQ(lines("DTR=1 RTS=1"), "DTR=1 RTS=1");
  device_->stopServer();
  ASSERT_EQ(nextEvent(*port), PortEvent::Gone);
  device_->startServer();
  ASSERT_EQ(port->wait(true), PortEvent::Back);
  EXPECT_EQ(lines("DTR=1 RTS=1"), "DTR=1 RTS=1");
}

TEST_F(NetworkPort, ServerStoppedAndStartedAgain) {
  entry("COM9", serve());
  auto port = openConfigured();
  device_->write("before");
  ASSERT_EQ(readFromPort(*port, 6), "before");
  device_->stopServer();
  // The reading thread sees the link go.
  auto waiting = std::async(std::launch::async, [&] { return nextEvent(*port); });
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(waiting.get(), PortEvent::Gone);
  EXPECT_FALSE(port->present());
  EXPECT_EQ(port->Write("lost", 4), 0u);

  // Waiting for the server: one attempt a second, nothing in between.
  auto back = std::async(std::launch::async, [&] { return port->wait(true); });
  std::this_thread::sleep_for(300ms);
  const PortCounters before = port->counters();
  std::this_thread::sleep_for(3s);
  const double perSecond = (port->counters().wakeUps - before.wakeUps) / 3.0;
  EXPECT_LE(perSecond, 2) << perSecond << " wake-ups a second";

  device_->startServer();
  ASSERT_EQ(back.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(back.get(), PortEvent::Back);
  EXPECT_TRUE(port->present());
  // Set up again as at start-up, and nothing purged: what the device says first shows.
  EXPECT_EQ(device_->lineSettings().outputSpeed, 115200u);
  device_->write("after\xFF");
  EXPECT_EQ(readFromPort(*port, 6), "after\xFF");
  ASSERT_EQ(port->Write("\xFFsent", 5), 5u);
  EXPECT_EQ(device_->read(5, 5s), "\xFFsent");
}

TEST_F(NetworkPort, ASecondClientIsRefusedWithTheServersWords) {
  entry("COM9", serve());
  auto first = openConfigured();
  std::string reason;
  EXPECT_EQ(openFailure("COM9", &reason), "Cannot open file COM9");
  EXPECT_NE(reason.find("the server refused the port: Port already in use"), std::string::npos)
      << reason;
  ASSERT_EQ(first->Write("still", 5), 5u);
  EXPECT_EQ(device_->read(5, 5s), "still");
}

TEST_F(NetworkPort, AnIdlePortWakesNobodyAndAPausedOneLosesNothing) {
  entry("COM9", serve());
  auto port = openConfigured();
  std::thread waker([&] {
    std::this_thread::sleep_for(1500ms);
    port->wake();
  });
  const PortCounters before = port->counters();
  EXPECT_EQ(port->wait(true), PortEvent::Woken);
  waker.join();
  EXPECT_EQ(port->counters().wakeUps - before.wakeUps, 1u);

  // Paused: the reading thread waits without reading; the bytes wait in ser2net and in TCP.
  const std::string flood = allByteValues(200);
  std::thread device([&] { device_->write(flood); });
  auto paused = std::async(std::launch::async, [&] { return port->wait(false); });
  EXPECT_EQ(paused.wait_for(500ms), std::future_status::timeout);
  port->wake();
  EXPECT_EQ(paused.get(), PortEvent::Woken);
  EXPECT_EQ(readFromPort(*port, flood.size()), flood);
  device.join();
}

TEST_F(NetworkPort, TcpIsAPlainByteStreamWithKeepAlive) {
  const std::string url = serve(true);
  entry("COM4", url);
  auto port = openConfigured("COM4");
  EXPECT_EQ(port->address(), url);
  const auto option = [&](int level, int name) {
    DWORD value = 0;  // Windows gives some as one byte
    int len = sizeof value;
    ::getsockopt(reinterpret_cast<SOCKET>(port->handle()), level, name,
                 reinterpret_cast<char*>(&value), &len);
    return value;
  };
  EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1u);
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1u);
  const std::string bytes = allByteValues(2);
  ASSERT_EQ(port->Write(bytes.data(), bytes.size()), bytes.size());
  EXPECT_EQ(device_->read(bytes.size(), 5s), bytes);  // nothing doubled, nothing negotiated
  device_->write(bytes);
  EXPECT_EQ(readFromPort(*port, bytes.size()), bytes);

  // Idle now: the kernel's keep-alive timer for the socket (Wine's sockets are Linux's) runs out
  // within 5 s, where the system's default would wait two hours.
  sockaddr_in local{};
  int len = sizeof local;
  ::getsockname(reinterpret_cast<SOCKET>(port->handle()), reinterpret_cast<sockaddr*>(&local),
                &len);
  std::this_thread::sleep_for(200ms);
  const std::optional<double> timer = keepAliveTimerS(ntohs(local.sin_port));
  ASSERT_TRUE(timer.has_value()) << "no keep-alive timer on the connection";
  EXPECT_GT(*timer, 0);
  EXPECT_LE(*timer, 5.0);
}

// Each way a connection can fail, with its reason for the terminal.
TEST_F(NetworkPort, FailuresSayWhatHappened) {
  const Listener unused(-1);  // bound, not listening: nobody answers there
  const struct {
    const char* what;
    std::string entry;
    std::string reason;
  } cases[] = {
      {"a name that does not resolve", "rfc2217://no-such-host.invalid:4001", "does not resolve"},
      {"nothing listening", "rfc2217://127.0.0.1:" + std::to_string(unused.port()),
       "connection refused by 127.0.0.1 port " + std::to_string(unused.port())},
      {"a line that names no URL", "\\\\.\\COM3",
       "names no rfc2217://HOST:PORT or tcp://HOST:PORT: \\\\.\\COM3"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "COM" + std::to_string(10 + n++);
    entry(name, c.entry);
    std::string reason;
    EXPECT_EQ(openFailure(name, &reason), "Cannot open file " + name);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

// A raw ser2net spoken to as RFC 2217 never answers the negotiation, and a listener whose backlog
// is full never completes the connect: both end after 5 s.
TEST_F(NetworkPort, SilenceEndsAfterFiveSeconds) {
  {
    const std::string raw = serve(true);
    entry("COM9", "rfc2217" + raw.substr(raw.find("://")));
    std::string reason;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(openFailure("COM9", &reason), "Cannot open file COM9");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_NE(reason.find("does not speak RFC 2217"), std::string::npos) << reason;
  }
  {
    const Listener full(0);
    std::vector<SOCKET> waiting;
    for (int i = 0; i < 4; ++i) {
      const SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      u_long nonBlocking = 1;
      ::ioctlsocket(c, FIONBIO, &nonBlocking);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<u_short>(full.port()));
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      waiting.push_back(c);
    }
    std::this_thread::sleep_for(100ms);
    entry("COM8", "tcp://127.0.0.1:" + std::to_string(full.port()));
    std::string reason;
    EXPECT_EQ(openFailure("COM8", &reason), "Cannot open file COM8");
    EXPECT_NE(
        reason.find("no answer from 127.0.0.1 port " + std::to_string(full.port()) + " in 5 s"),
        std::string::npos)
        << reason;
    for (const SOCKET c : waiting) ::closesocket(c);
  }
}

// The ports file as Windows' editors and shells write it, and where it is when nothing says.
TEST_F(NetworkPort, ThePortsFileAsWindowsWritesIt) {
  const std::string url = serve(true);
  const std::string lines = "# the rack\r\nCOM3 tcp://127.0.0.1:1\r\n\r\n  com5 = " + url + " \r\n";
  std::string utf16 = "\xFF\xFE";
  for (const char c : lines) utf16 += std::string{c, '\0'};
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"Notepad's UTF-8 with its mark", "\xEF\xBB\xBF" + lines},
      {"PowerShell's UTF-16", utf16},
      {"cmd's echo, with its blank", "COM5 " + url + " \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    portsFile(c.bytes);
    auto port = openConfigured("COM5");
    EXPECT_EQ(port->address(), url);
    ASSERT_EQ(port->Write("ok", 2), 2u);
    EXPECT_EQ(device_->read(2, 5s), "ok");
  }

  // Without $PORTTOOL_PORTS: %APPDATA%\Porttool\ports.txt, for every copy of the program.
  TempFolder appData;
  const ScopedEnv noPorts("PORTTOOL_PORTS", std::nullopt);
  const ScopedEnv roaming("APPDATA", appData.path().string());
  const std::filesystem::path folder = appData.path() / "Porttool";
  EXPECT_EQ(std::filesystem::path(port::portsFile()), folder / "ports.txt");
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "ports.txt") << "COM6 " << url << "\n";
  auto port = openConfigured("COM6");
  EXPECT_EQ(port->address(), url);
}

}  // namespace
}  // namespace porttool::port
