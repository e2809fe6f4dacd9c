/*
 * Runs a ser2net process for one device, from a configuration written into a temporary folder. The
 * constructor picks the port, writes the file and starts the server; after that stop() and start()
 * can alternate on the same port and file, with pid_ telling whether a child is held. Readiness is
 * read from the kernel's socket tables, so no test connection reaches the server. The modem lines
 * come back through a file whose path the child gets in its environment.
 */
#include "support/ser2net.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace porttool::testing {

namespace {

constexpr const char* kProgram = "/usr/sbin/ser2net";

}  // namespace

int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the address is zero, so bind has the kernel choose a free one and getsockname
  // tells which.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port on the loopback");
  ::close(fd);
  return ntohs(a.sin_port);
}

bool listensOn(int port) {
  char wanted[16];
  // The tables print ports as four upper-case hex digits: 8080 is looked for as ":1F90".
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // State 0A is a listening socket; mere connections on that port do not count.
      if (state == "0A" && local.size() > 5 && local.ends_with(wanted)) return true;
    }
  }
  return false;
}

std::string Ser2net::modemLines() const {
  std::ifstream in(folder_ / "modem-lines");
  std::string line;
  // Without the file the read fails and the line stays empty.
  std::getline(in, line);
  return line;
}

bool Ser2net::available() {
  return ::access(kProgram, X_OK) == 0;
}

Ser2net::Ser2net(std::string device, Mode mode, std::string options)
    : device_(std::move(device)), mode_(mode), port_(freeLoopbackPort()) {
  {
    // The inner block closes the stream, so the file is complete before the server reads it.
    std::ofstream config(folder_ / "ser2net.yaml");
    config << "connection: &port\n"
           << "  accepter: " << (mode_ == Mode::Rfc2217 ? "telnet(rfc2217),tcp," : "tcp,")
           << "127.0.0.1," << port_ << "\n"
           << "  connector: serialdev," << device_ << ",9600n81,local\n"
           << "  options:\n"
           << "    kickolduser: false\n"
           << options;
  }
  // Should this throw, the destructor does not run; start() has already ended the child by then.
  start();
}

Ser2net::~Ser2net() {
  stop();
}

std::string Ser2net::url() const {
  return std::string(mode_ == Mode::Rfc2217 ? "rfc2217://" : "tcp://") +
         "127.0.0.1:" + std::to_string(port_);
}

void Ser2net::start() {
  if (pid_ > 0) return;
  const std::string config = (folder_ / "ser2net.yaml").string();
  const std::string pidFile = (folder_ / "ser2net.pid").string();
  std::fflush(nullptr);  // what this process has buffered is not the child's to write again
  pid_ = ::fork();
  if (pid_ == 0) {
    // It ends with the thread that started it, should that end without stopping it (a test
    // program killed, the Windows tests' device host ended by its script).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before the prctl call sends no signal; being adopted by process 1 shows
    // it.
    if (::getppid() == 1) ::_exit(127);
    // Its chatter (no mDNS here) is not the test's.
    ::freopen("/dev/null", "w", stdout);
    ::freopen("/dev/null", "w", stderr);
#ifdef PORTTOOL_MODEM_LINES_SHIM
    ::setenv("LD_PRELOAD", PORTTOOL_MODEM_LINES_SHIM, 1);
#endif
    ::setenv("PORTTOOL_MODEM_LINES", (folder_ / "modem-lines").c_str(), 1);
    ::execl(kProgram, kProgram, "-n", "-u", "-c", config.c_str(), "-P", pidFile.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // A failed fork or exec is noticed only here, when the five seconds run out.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!listensOn(port_)) {
    if (std::chrono::steady_clock::now() > end) {
      stop();
      throw std::runtime_error("ser2net did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Ser2net::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // The child has been reaped, so a second stop() does nothing and start() may fork again.
  pid_ = -1;
}

}  // namespace porttool::testing
