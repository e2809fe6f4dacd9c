// Ports on other machines: a real ser2net in front of a pseudo-terminal, a plain socket of the
// test's own for tcp://, and servers that refuse in each way a server can.
#include "port/port_stream.h"
#include "port/telnet.h"
#include "port_test_util.h"
#include "remote_port_util.h"
#include "support/pseudo_terminal.h"
#include "support/sanitizers.h"
#include "support/ser2net.h"
#include "support/wake_ups.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace porttool::port {
namespace {

using namespace std::chrono_literals;
using testing::allByteValues;
using testing::nextEvent;
using testing::openFailure;
using testing::otherThreadsSwitches;
using testing::PseudoTerminal;
using testing::readFromPort;
using testing::readWhatHasCome;
using testing::Ser2net;
namespace tn = telnet;

// A ports folder of the test's own with entries naming remote ports.
class RemoteFolder : public testing::PortsFolderTest {
 protected:
  // The link's target is the URL text itself, so it points to no file and the target has to be
  // read, not followed.
  void link(const std::string& name, const std::string& url) {
    std::filesystem::create_symlink(url, folder_ + "/" + name);
  }
  // A second line follows the URL, so the entry's reader must take the first line alone.
  void file(const std::string& name, const std::string& url) {
    std::ofstream(folder_ + "/" + name) << url << "\n# served by the rack\n";
  }
};

// A real ser2net in front of a pseudo-terminal.
class Ser2netPort : public RemoteFolder {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and the test body doesn't run, so no test meets a null
    // `server_`.
    if (!Ser2net::available()) GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh)";
    RemoteFolder::SetUp();
    server_ = std::make_unique<Ser2net>(pty_.slavePath());
    // Tests open the server as COM9; those that need a second server or a file entry add their
    // own.
    link("COM9", server_->url());
  }

  // Reports the reason, which the exception's message leaves out, and throws again to end the
  // test, so a caller doesn't get a null port.
  std::unique_ptr<PortStream> openConfigured(std::int32_t speed = 115200) {
    try {
      auto port = PortStream::open("COM9");
      ConfigurePort(*port, speed);
      return port;
    } catch (const OpenError& e) {
      ADD_FAILURE() << e.reason();
      throw;
    }
  }

  termios slaveSettings() {
    // Line settings belong to the terminal and not to a descriptor, so a fresh one sees what the
    // server has set. O_NOCTTY keeps the terminal from becoming the test's own.
    const int fd = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(fd, &t);
    ::close(fd);
    return t;
  }

  PseudoTerminal pty_;
  // Declared after the terminal and so destroyed before it.
  std::unique_ptr<Ser2net> server_;
};

TEST_F(Ser2netPort, LineSettingsAtOpenAreTheOnesAsked) {
  // Two speeds, so that a default left in place can't pass for both. The port of one turn is gone
  // before the next opens, as the server takes one client at a time.
  for (const auto& [speed, code] : {std::pair{115200, B115200}, std::pair{9600, B9600}}) {
    SCOPED_TRACE(speed);
    auto port = openConfigured(speed);
    EXPECT_EQ(port->address(), server_->url());
    const termios t = slaveSettings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(code));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(code));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // No line editing, echo or signal characters, and below no output processing, flow control or
    // newline changes: any of these would alter or swallow bytes.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_TRUE(port->present());
  }
}

TEST_F(Ser2netPort, EveryByteValueBothWaysExactly) {
  auto port = openConfigured();
  // Includes 255, which starts a Telnet command and has to be doubled on the wire and made single
  // again at the far end.
  const std::string out = allByteValues(4);
  ASSERT_EQ(port->Write(out.data(), out.size()), out.size());
  EXPECT_EQ(pty_.read(out.size()), out);
  pty_.write(out);
  EXPECT_EQ(readFromPort(*port, out.size()), out);
  // One byte at a time too, as the reading thread takes them.
  pty_.write(std::string_view("\xFF\x00\xFF", 3));
  std::string one;
  for (int i = 0; i < 3; ++i) one += readFromPort(*port, 1);
  EXPECT_EQ(one, std::string("\xFF\x00\xFF", 3));
}

// The reading thread's chunk takes what has come without a wait: the bytes decoded already, then
// what the socket holds, Telnet or not, every byte once and in order wherever the doubled 255s
// fall between two receives; and nothing at once when nothing waits.
TEST_F(Ser2netPort, WhatHasComeIsTakenWithoutAWait) {
  // Serves the same terminal without Telnet, so both kinds of link run through the same steps.
  Ser2net raw(pty_.slavePath(), Ser2net::Mode::Raw);
  link("COM8", raw.url());
  const std::string flood = allByteValues(256);
  for (const char* name : {"COM9", "COM8"}) {
    SCOPED_TRACE(name);
    auto port = PortStream::open(name);
    ConfigurePort(*port, 115200);
    // On a thread of its own, so that reading can go on while the terminal and the server still
    // pass the flood along.
    std::thread device([&] { pty_.write(flood); });
    const std::string got = readWhatHasCome(*port, flood.size());
    device.join();
    EXPECT_EQ(got.size(), flood.size());
    EXPECT_TRUE(got == flood);
    EXPECT_EQ(port->buffered(), 0u);
    char more[16];
    EXPECT_EQ(port->readWaiting(more, sizeof more), 0u);
  }
}

TEST_F(Ser2netPort, AFileEntryWorksAsALink) {
  // The link has to go first, as writing to its name would follow it.
  std::filesystem::remove(folder_ + "/COM9");
  file("COM9", server_->url());
  auto port = openConfigured();
  ASSERT_EQ(port->Write("\xFFok", 3), 3u);
  EXPECT_EQ(pty_.read(3), "\xFFok");
}

TEST_F(Ser2netPort, ASecondClientIsRefusedWithTheServersWords) {
  auto first = openConfigured();
  std::string reason;
  // The message names just the port; the server's own words are in the reason.
  EXPECT_EQ(openFailure("COM9", &reason), "Cannot open file COM9");
  EXPECT_NE(reason.find("the server refused the port: Port already in use"), std::string::npos)
      << reason;
  // The first keeps working.
  ASSERT_EQ(first->Write("still", 5), 5u);
  EXPECT_EQ(pty_.read(5), "still");
}

TEST_F(Ser2netPort, ModemLinesReachTheDevice) {
  // Changes reach the device some time after the call, so this asks again for up to 5 s. It
  // returns the last state seen, which a failed check then prints.
  const auto lines = [&](const std::string& want) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (server_->modemLines() != want && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    return server_->modemLines();
  };
  auto port = openConfigured();
  // Configuring the port leaves both lines low, the state the steps start from.
  EXPECT_EQ(lines("DTR=0 RTS=0"), "DTR=0 RTS=0");
  const struct {
    bool dtr, rts;
    const char* seen;
  } steps[] = {{true, false, "DTR=1 RTS=0"},
               {true, true, "DTR=1 RTS=1"},
               {false, true, "DTR=0 RTS=1"},
               {false, false, "DTR=0 RTS=0"}};
  // One line changes per step, so a swapped or stuck line shows at once.
  for (const auto& s : steps) {
    ApplyModemLines(*port, s.dtr, s.rts);
    EXPECT_EQ(lines(s.seen), s.seen);
  }
  // After the server's restart the lines are as last given.
  ApplyModemLines(*port, true, true);
  ASSERT_EQ(lines("DTR=1 RTS=1"), "DTR=1 RTS=1");
  server_->stop();
  // The loss has to be seen first; the wait after the restart then reports the return.
  ASSERT_EQ(nextEvent(*port), PortEvent::Gone);
  server_->start();
  ASSERT_EQ(port->wait(true), PortEvent::Back);
  EXPECT_EQ(lines("DTR=1 RTS=1"), "DTR=1 RTS=1");
}

TEST_F(Ser2netPort, ServerStoppedAndStartedAgain) {
  auto port = openConfigured();
  pty_.write("before");
  ASSERT_EQ(readFromPort(*port, 6), "before");
  server_->stop();
  // The reading thread sees the link go: its wait ends, its read finds the end.
  auto waiting = std::async(std::launch::async, [&] { return nextEvent(*port); });
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(waiting.get(), PortEvent::Gone);
  EXPECT_FALSE(port->present());
  // A write while the link is down takes nothing, rather than keeping the bytes for later.
  EXPECT_EQ(port->Write("lost", 4), 0u);

  // Waiting for the server costs at most a couple of wake-ups a second.
  auto back = std::async(std::launch::async, [&] { return port->wait(true); });
  // Leaves out the first moments after the loss, so that the count covers steady waiting.
  std::this_thread::sleep_for(300ms);
  const long before = otherThreadsSwitches();
  std::this_thread::sleep_for(3s);
  // A count over 3 s, so the limit of 2 a second allows 6 in all.
  const double perSecond = (otherThreadsSwitches() - before) / 3.0;
  EXPECT_LE(perSecond, testing::kThreadSanitizer ? 15 : 2) << perSecond << " wake-ups a second";

  server_->start();
  ASSERT_EQ(back.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(back.get(), PortEvent::Back);
  EXPECT_TRUE(port->present());
  // Set up again as at start-up.
  const termios again = slaveSettings();
  EXPECT_EQ(cfgetospeed(&again), static_cast<speed_t>(B115200));
  // The 255 in each direction shows that Telnet coding works on the new connection too.
  pty_.write("after\xFF");
  EXPECT_EQ(readFromPort(*port, 6), "after\xFF");
  ASSERT_EQ(port->Write("\xFFsent", 5), 5u);
  EXPECT_EQ(pty_.read(5), "\xFFsent");
}

TEST_F(Ser2netPort, PausedReceptionLosesNothing) {
  auto port = openConfigured();
  // Paused: the reading thread waits without reading; the bytes wait in the server and in TCP.
  const std::string flood = allByteValues(200);
  std::thread device([&] { pty_.write(flood); });
  auto paused = std::async(std::launch::async, [&] { return port->wait(false); });
  // Data is arriving all this time, so the time-out shows that wait(false) doesn't end for input.
  EXPECT_EQ(paused.wait_for(500ms), std::future_status::timeout);
  port->wake();
  EXPECT_EQ(paused.get(), PortEvent::Woken);
  // The read comes before the join because the device's write may need it to finish.
  EXPECT_EQ(readFromPort(*port, flood.size()), flood);
  device.join();
}

// A server of the test's own on the loopback: accepts one client and runs `serve` on it.
class LoopbackServer {
 public:
  // `ipv6`: on ::1 rather than 127.0.0.1.
  explicit LoopbackServer(std::function<void(int)> serve, int backlog = 4, bool ipv6 = false)
      : ipv6_(ipv6) {
    // Both branches bind with port 0 from the zeroed address, so the system picks a free port, and
    // getsockname tells which.
    if (ipv6) {
      fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      socklen_t len = sizeof a;
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin6_port);
    } else {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
    ::listen(fd_, backlog);
    // Listening has started by now, so a client can connect as soon as the constructor returns.
    // Without `serve`, nobody accepts and connections stay in the queue.
    if (serve)
      thread_ = std::thread([this, serve] {
        // Waits at most 10 s for a client, so that the destructor's join ends even if a test
        // doesn't connect.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        serve(client);
        ::close(client);
      });
  }
  ~LoopbackServer() {
    // The thread uses the listening socket and whatever `serve` refers to, so it has to end before
    // the socket is closed.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::string url(const char* scheme) const {
    // An IPv6 address needs brackets in a URL, or its colons would run into the port's.
    return std::string(scheme) + (ipv6_ ? "://[::1]:" : "://127.0.0.1:") + std::to_string(port_);
  }

 private:
  bool ipv6_ = false;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Reads from a client until `count` bytes came or it went quiet for `quiet`.
std::string receive(int fd, std::size_t count, std::chrono::milliseconds quiet = 1s) {
  std::string got;
  char buf[4096];
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    // The quiet time starts anew with each receive, so it limits a pause and not the whole call.
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    // One receive can bring more than was still wanted, so the result may be longer than `count`.
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST_F(RemoteFolder, TcpIsAPlainByteStream) {
  const std::string bytes = allByteValues(2);
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    // Declared before the server, whose destructor joins the thread that sets it.
    std::promise<std::string> heard;
    LoopbackServer server(
        [&](int client) {
          heard.set_value(receive(client, bytes.size()));
          ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          receive(client, 1);  // until the client goes
        },
        4, ipv6);
    // A name for each turn, since creating a link fails when the name is taken.
    const std::string name = ipv6 ? "COM6" : "COM4";
    link(name, server.url("tcp"));
    auto port = PortStream::open(name);
    ConfigurePort(*port, 115200);
    EXPECT_EQ(port->address(), server.url("tcp"));
    // No delay for small sends; a dead link that carries nothing found in about 10 s (5 s idle,
    // then 5 probes a second apart), and one with data unacknowledged in 10 s.
    const auto option = [&](int level, int name) {
      // Stays -1 if the call fails, which matches none of the values expected below.
      int value = -1;
      socklen_t len = sizeof value;
      ::getsockopt(port->handle(), level, name, &value, &len);
      return value;
    };
    EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 5);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 5);
    // In milliseconds, while the keep-alive times are in seconds: 5 + 5 × 1 is the same 10 s.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 10000);
    ASSERT_EQ(port->Write(bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(heard.get_future().get(), bytes);  // nothing doubled, nothing negotiated
    EXPECT_EQ(readFromPort(*port, bytes.size()), bytes);
  }
}

// The com port commands a client sent, as (command, value) pairs, and the answers given.
struct FakeComPortServer {
  // `speedAnswer`: the speed it claims to set, 0 for the one asked.
  std::uint32_t speedAnswer = 0;
  bool refuse = false;  // answers DONT to the com port option
  // Filled by the server's thread and emptied by the test's, both under `lock`.
  std::vector<std::pair<int, std::uint32_t>> commands;
  std::mutex lock;

  // Opens with its answer on the com port option, then takes the client's bytes one at a time
  // until the client goes or is silent for 3 s. Complete subnegotiations go to answer(); plain
  // data and option requests are skipped.
  void serve(int client) {
    const std::uint8_t opening[] = {tn::kIac, refuse ? tn::kDont : tn::kDo, tn::kComPort};
    ::send(client, opening, sizeof opening, MSG_NOSIGNAL);
    // This and `state` live outside the receive loop, so a command split between two receives is
    // still put together.
    std::vector<std::uint8_t> sub;
    int state = 0;  // 0 data, 1 IAC, 2 option, 3 sub, 4 sub IAC
    for (;;) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 3000) <= 0) return;
      std::uint8_t buf[512];
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        const std::uint8_t b = buf[i];
        switch (state) {
          case 0:
            state = b == tn::kIac ? 1 : 0;
            break;
          case 1:
            // Codes from kWill up are followed by an option byte, which state 2 drops. Clearing
            // `sub` here starts each subnegotiation empty.
            state = b == tn::kSb ? 3 : (b >= tn::kWill ? 2 : 0), sub.clear();
            break;
          case 2:
            state = 0;
            break;
          case 3:
            if (b == tn::kIac)
              state = 4;
            else
              sub.push_back(b);
            break;
          case 4:
            // A doubled 255 inside a subnegotiation is one byte of the value, so collecting goes
            // on; another byte after the 255 ends it.
            if (b == tn::kIac) {
              sub.push_back(b);
              state = 3;
              break;
            }
            state = 0;
            answer(client, sub);
            break;
        }
      }
    }
  }

  void answer(int client, const std::vector<std::uint8_t>& sub) {
    // Needs the option, the command and at least one byte of value.
    if (sub.size() < 3 || sub[0] != tn::kComPort) return;
    std::uint32_t value = 0;
    // The value comes with its highest byte first: 00 00 7A 12 gives 0x7A × 256 + 0x12 = 31250.
    for (std::size_t i = 2; i < sub.size(); ++i) value = value << 8 | sub[i];
    {
      std::lock_guard l(lock);
      // Recorded before the speed may be replaced below, so the test sees what the client asked
      // for.
      commands.emplace_back(sub[1], value);
    }
    std::vector<std::uint8_t> reply = {tn::kIac, tn::kSb, tn::kComPort,
                                       static_cast<std::uint8_t>(sub[1] + tn::kServerOffset)};
    // With `speedAnswer` 9600, a request for 115200 is answered with 9600. A request of 0 is
    // answered with 0.
    if (sub[1] == 1 && speedAnswer != 0 && value != 0) value = speedAnswer;
    std::vector<std::uint8_t> v;
    // Command 1, the speed, carries four bytes; the others are answered with one.
    if (sub[1] == 1)
      v = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
           static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    else
      v = {static_cast<std::uint8_t>(value)};
    // Only the value is encoded, which doubles any 255 in it. The 255s that open and close the
    // subnegotiation have to stay single.
    tn::Session::encode(v.data(), v.size(), reply);
    reply.push_back(tn::kIac);
    reply.push_back(tn::kSe);
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  std::vector<std::pair<int, std::uint32_t>> taken() {
    // Hands over the commands and leaves the list empty, so the next call gives just those that
    // came since.
    std::lock_guard l(lock);
    return std::exchange(commands, {});
  }
};

TEST_F(RemoteFolder, LineCommandsReachTheServerInOrder) {
  // Declared before the server, whose thread works on it until the join.
  FakeComPortServer fake;
  LoopbackServer server([&](int client) { fake.serve(client); });
  link("COM9", server.url("rfc2217"));
  auto port = PortStream::open("COM9");
  // 31250 has no termios constant, so the number itself has to reach the server.
  ConfigurePort(*port, 31250);
  using C = std::pair<int, std::uint32_t>;
  // No pause is needed before this check, so the commands must have reached the server by the time
  // ConfigurePort returns.
  EXPECT_EQ(fake.taken(), (std::vector<C>{{1, 0},
                                          {1, 31250},
                                          {2, 8},
                                          {3, tn::kParityNone},
                                          {4, tn::kOneStopBit},
                                          {5, tn::kNoFlowControl},
                                          {5, tn::kDtrOff},
                                          {5, tn::kRtsOff},
                                          {12, tn::kPurgeBoth}}));
  ApplyModemLines(*port, true, false);
  port->sendModemCommand(ModemCommand::SetRts);
  port->sendModemCommand(ModemCommand::ClrDtr);
  // Unlike the set-up above, these commands are given time to arrive before the record is taken.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fake.taken(),
            (std::vector<C>{{5, tn::kDtrOn}, {5, tn::kRtsOff}, {5, tn::kRtsOn}, {5, tn::kDtrOff}}));
}

// Each way a connection can fail, with its reason for the terminal.
TEST_F(RemoteFolder, FailuresSayWhatHappened) {
  struct Case {
    const char* what;
    std::function<std::string()> url;  // sets up the server, gives the URL
    const char* reason;
  };
  std::vector<std::unique_ptr<LoopbackServer>> servers;
  FakeComPortServer slow;
  // The speed the server claims, whatever is asked, so that the answer doesn't match the 115200
  // wanted.
  slow.speedAnswer = 9600;
  FakeComPortServer refusing;
  refusing.refuse = true;
  const Case cases[] = {
      {"a name that does not resolve",
       [] { return std::string("rfc2217://no-such-host.invalid:4001"); }, "does not resolve"},
      {"nothing listening",
       [] { return "rfc2217://127.0.0.1:" + std::to_string(testing::freeLoopbackPort()); },
       "connection refused by 127.0.0.1"},
      {"a speed the server sets otherwise",
       [&] {
         servers.push_back(std::make_unique<LoopbackServer>([&](int c) { slow.serve(c); }));
         return servers.back()->url("rfc2217");
       },
       "the server set the speed to 9600, not 115200"},
      {"a server that refuses the com port option",
       [&] {
         servers.push_back(std::make_unique<LoopbackServer>([&](int c) { refusing.serve(c); }));
         return servers.back()->url("rfc2217");
       },
       "does not speak RFC 2217"},
      {"a server that closes with its reason",
       [&] {
         // Sends its words and returns, which closes the connection. The line breaks around the
         // words must not show in the reason: 2 + 15 + 2 = 19 bytes are sent, 15 are quoted.
         servers.push_back(std::make_unique<LoopbackServer>(
             [](int c) { ::send(c, "\r\nbusy: try later\r\n", 19, MSG_NOSIGNAL); }));
         return servers.back()->url("tcp");
       },
       "the server refused the port: busy: try later"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "COM" + std::to_string(10 + n++);
    // The server starts here, when its case comes up, so its 10 s wait for a client isn't used up
    // by the cases before it.
    link(name, c.url());
    std::string reason;
    EXPECT_EQ(openFailure(name, &reason), "Cannot open file " + name);
    // Looks for a part of the reason, as the rest may hold addresses and ports that change from
    // run to run.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

// A server that answers nothing at all, and one whose backlog is full so that the connect
// itself never completes: both end after 5 s.
TEST_F(RemoteFolder, SilenceEndsAfterFiveSeconds) {
  {
    // Takes what comes without answering and stays for 7 s of silence, longer than the client's 5
    // s. If it closed sooner, the close and not the silence would end the attempt.
    LoopbackServer silent([](int c) { receive(c, 1 << 20, 7s); });
    link("COM9", silent.url("rfc2217"));
    std::string reason;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(openFailure("COM9", &reason), "Cannot open file COM9");
    // One second of slack below the 5 s; the check is there to catch an attempt given up too
    // early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_NE(reason.find("does not speak RFC 2217"), std::string::npos) << reason;
  }
  {
    // No function to serve, so nothing is accepted, and the shortest queue.
    LoopbackServer full(nullptr, 0);
    // Fill the queue of connections waiting to be accepted.
    std::vector<int> waiting;
    // Linux still lets a connection in with a backlog of 0, so four make sure that no room is
    // left. They are non-blocking, as a connect that can't complete would hold up the test.
    for (int i = 0; i < 4; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(full.port()));
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      waiting.push_back(c);
    }
    // Gives the connections time to settle in the queue before the port tries.
    std::this_thread::sleep_for(100ms);
    link("COM8", full.url("tcp"));
    std::string reason;
    EXPECT_EQ(openFailure("COM8", &reason), "Cannot open file COM8");
    EXPECT_NE(
        reason.find("no answer from 127.0.0.1 port " + std::to_string(full.port()) + " in 5 s"),
        std::string::npos)
        << reason;
    // Closed only now, because they had to keep the queue full during the attempt.
    for (const int c : waiting) ::close(c);
  }
}

}  // namespace
}  // namespace porttool::port
