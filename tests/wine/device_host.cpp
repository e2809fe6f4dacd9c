// porttool-wine-device-host: the devices of the Windows tests that run under Wine. A Windows
// program can't make a pseudo-terminal, so this Linux program does it for them: it listens on a
// local TCP port, and each connection gets a pseudo-terminal of its own, holds its master side
// and does with it what the test asks (write, read, tell the line settings, hang up, come back),
// and maps its slave as a COM port of the Wine prefix ($WINEPREFIX/dosdevices/comN, which is
// what Wine's mount manager makes of HKLM\Software\Wine\Ports when a session starts). It also
// serves the terminal over the network through a real ser2net, stopped and started when asked,
// so that the Windows build's network port meets the server it meets on Linux.
//
// Usage: porttool-wine-device-host   (prints "PORTTOOL_DEVICE_HOST=127.0.0.1:<port>", then
// serves until its parent ends)
//        porttool-wine-device-host hold FOLDER   (for a script: one pseudo-terminal, its slave's
// path in FOLDER/slave, every byte the program writes appended to FOLDER/received, every byte
// written to the FIFO FOLDER/send passed to the program, the line settings written to
// FOLDER/settings on SIGUSR1; until SIGTERM)
//
// Frames both ways: one operation byte, the payload's length (4 bytes, little-endian), the
// payload. The operations are in tests/support/wine_device.h.
#include "line_speeds.h"
#include "support/messed_up_line.h"
#include "support/pseudo_terminal.h"
#include "support/ser2net.h"
#include "support/wine_frames.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using porttool::testing::PseudoTerminal;
using Clock = std::chrono::steady_clock;
namespace frames = porttool::testing::frames;
using frames::getU32;
using frames::putU32;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string dosDevices() {
  const char* prefix = std::getenv("WINEPREFIX");
  return std::string(prefix ? prefix : "") + "/dosdevices";
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Flag {
  tcflag_t bit;
  const char* name;
};

std::string flagNames(tcflag_t value, std::initializer_list<Flag> flags) {
  std::string out;
  for (const Flag& f : flags) {
    if ((value & f.bit) != f.bit || f.bit == 0) continue;
    if (!out.empty()) out += ',';
    out += f.name;
  }
  return out;
}

// The line settings as the test reads them: "key=value" pairs, flags by name.
std::string describeLine(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return "error=" + std::string(std::strerror(errno));
  std::string out;
  if (const auto speeds = porttool::testing::readLineSpeeds(fd)) {
    out += "ispeed=" + std::to_string(speeds->input) + " ospeed=" + std::to_string(speeds->output) +
           " other=" + (speeds->other ? "1" : "0") + " ";
  }
  const tcflag_t size = t.c_cflag & CSIZE;
  out += "csize=" + std::to_string(size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8);
  out += " iflag=" + flagNames(t.c_iflag, {{IGNBRK, "IGNBRK"},
                                           {BRKINT, "BRKINT"},
                                           {IGNPAR, "IGNPAR"},
                                           {PARMRK, "PARMRK"},
                                           {INPCK, "INPCK"},
                                           {ISTRIP, "ISTRIP"},
                                           {INLCR, "INLCR"},
                                           {IGNCR, "IGNCR"},
                                           {ICRNL, "ICRNL"},
                                           {IXON, "IXON"},
                                           {IXOFF, "IXOFF"},
                                           {IXANY, "IXANY"},
                                           {IMAXBEL, "IMAXBEL"}});
  out += " oflag=" + flagNames(t.c_oflag, {{OPOST, "OPOST"}, {ONLCR, "ONLCR"}, {OCRNL, "OCRNL"}});
  out += " cflag=" + flagNames(t.c_cflag, {{PARENB, "PARENB"},
                                           {PARODD, "PARODD"},
                                           {CSTOPB, "CSTOPB"},
                                           {CRTSCTS, "CRTSCTS"},
                                           {CLOCAL, "CLOCAL"},
                                           {CREAD, "CREAD"},
                                           {HUPCL, "HUPCL"}});
  out += " lflag=" + flagNames(t.c_lflag, {{ICANON, "ICANON"},
                                           {ECHO, "ECHO"},
                                           {ECHOE, "ECHOE"},
                                           {ECHOK, "ECHOK"},
                                           {ECHONL, "ECHONL"},
                                           {ISIG, "ISIG"},
                                           {IEXTEN, "IEXTEN"}});
  out += " vmin=" + std::to_string(t.c_cc[VMIN]) + " vtime=" + std::to_string(t.c_cc[VTIME]);
  return out;
}

// The names this host has mapped, each locked once against the other test programs of the run:
// the terminals of one test program may take a name over from each other (a device that comes
// back as another terminal), those of another wait for it.
class NameLocks {
 public:
  // Blocks until the name is this host's; false when it can't be locked at all.
  bool take(const std::string& lockPath) {
    std::lock_guard lock(mutex_);
    Held& held = held_[lockPath];
    if (held.count++ > 0) return true;
    held.fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (held.fd >= 0 && ::flock(held.fd, LOCK_EX) == 0) return true;
    if (held.fd >= 0) ::close(held.fd);
    held_.erase(lockPath);
    return false;
  }
  void give(const std::string& lockPath) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(lockPath);
    if (it == held_.end() || --it->second.count > 0) return;
    ::close(it->second.fd);
    held_.erase(it);
  }

 private:
  struct Held {
    int fd = -1;
    int count = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Held> held_;
};

NameLocks gNameLocks;

// One test's device.
class Session {
 public:
  explicit Session(int conn) : conn_(conn) {}
  ~Session() {
    server_.reset();
    pty_.reset();  // removes its links
    for (const std::string& path : others_) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
    for (const std::string& path : locks_) gNameLocks.give(path);
    ::close(conn_);
  }

  void run() {
    std::string in;
    char buffer[65536];
    for (;;) {
      pollfd p[2] = {{conn_, POLLIN, 0}, {-1, 0, 0}};
      const int master = pty_ ? pty_->master() : -1;
      if (master >= 0) {
        p[1].fd = master;
        p[1].events =
            static_cast<short>((pending_.empty() ? 0 : POLLOUT) | (reading_ ? POLLIN : 0));
      }
      const int r = ::poll(p, 2, timeoutMs());
      if (r < 0 && errno != EINTR) return;
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(conn_, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        in.append(buffer, static_cast<std::size_t>(n));
        while (const std::size_t size = frames::completeFrame(in)) {
          if (!handle(in[0], frames::payloadOf(in, size))) return;
          in.erase(0, size);
        }
      }
      if (master >= 0 && pty_ && pty_->master() == master) {
        if (p[1].revents & POLLOUT) drainPending(master);
        if (reading_ && (p[1].revents & POLLIN)) takeInput(master);
      }
      if (!finishDue()) return;
    }
  }

 private:
  bool reply(char op, std::string_view payload = {}) {
    return sendAll(conn_, frames::frame(op, payload));
  }

  int timeoutMs() const {
    if (!reading_) return -1;
    const Clock::time_point now = Clock::now();
    Clock::time_point until = deadline_;
    if (quiet_.count() > 0) until = std::min(until, lastByte_ + quiet_);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::clamp<long long>(ms + 1, 0, 1000));
  }

  void drainPending(int master) {
    while (!pending_.empty()) {
      const ssize_t n = ::write(master, pending_.data(), pending_.size());
      if (n <= 0) break;
      pending_.erase(0, static_cast<std::size_t>(n));
    }
    if (pending_.empty() && writeOwed_) {
      writeOwed_ = false;
      reply('W');
    }
  }

  void takeInput(int master) {
    char buffer[65536];
    const std::size_t want = std::min(sizeof buffer, want_ - got_.size());
    const ssize_t n = ::read(master, buffer, want);
    if (n > 0) {
      got_.append(buffer, static_cast<std::size_t>(n));
      lastByte_ = Clock::now();
    }
  }

  // Ends a read that is complete or whose time is up; false when the test has gone.
  bool finishDue() {
    if (!reading_) return true;
    const Clock::time_point now = Clock::now();
    const bool quietOver = quiet_.count() > 0 && now >= lastByte_ + quiet_;
    if (got_.size() < want_ && now < deadline_ && !quietOver && pty_ && pty_->master() >= 0)
      return true;
    reading_ = false;
    const std::string data = std::move(got_);
    got_.clear();
    return reply('R', data);
  }

  // Maps the terminal, or `target` when given, as the port `name`.
  bool mapAs(const std::string& name, const std::string& target = {}) {
    const std::string folder = dosDevices();
    const std::string link = lower(name);
    // Other test programs of the run map names into the same prefix: one at a time per name.
    const std::string lockPath = folder + "/.porttool-" + link + ".lock";
    if (!gNameLocks.take(lockPath))
      return reply('E', "cannot lock " + lockPath + ": " + std::strerror(errno));
    locks_.push_back(lockPath);
    if (target.empty()) {
      names_.push_back(link);
      pty_->linkInto(folder, link);
    } else {
      const std::string path = folder + "/" + link;
      std::error_code ec;
      std::filesystem::remove(path, ec);
      std::filesystem::create_symlink(target, path, ec);
      if (ec) return reply('E', "cannot link " + path + ": " + ec.message());
      others_.push_back(path);
    }
    return reply('M');
  }

  bool handle(char op, std::string_view payload) {
    switch (op) {
      case 'O':
      case 'N': {
        // A new terminal, the old one's links taken over: the device is back.
        pty_.reset();
        pty_ = std::make_unique<PseudoTerminal>();
        ::fcntl(pty_->master(), F_SETFL, ::fcntl(pty_->master(), F_GETFL) | O_NONBLOCK);
        pending_.clear();
        for (const std::string& name : names_) pty_->linkInto(dosDevices(), name);
        return reply(op, pty_->slavePath());
      }
      case 'M':
        return mapAs(std::string(payload));
      case 'L': {
        const std::size_t nul = payload.find('\0');
        if (nul == std::string_view::npos) return reply('E', "L needs name and target");
        return mapAs(std::string(payload.substr(0, nul)), std::string(payload.substr(nul + 1)));
      }
      case 'W':
        pending_.append(payload);
        writeOwed_ = true;
        if (pty_ && pty_->master() >= 0) drainPending(pty_->master());
        return true;
      case 'R':
        reading_ = true;
        want_ = getU32(payload, 0);
        deadline_ = Clock::now() + std::chrono::milliseconds(getU32(payload, 4));
        quiet_ = std::chrono::milliseconds(getU32(payload, 8));
        lastByte_ = Clock::now();
        got_.clear();
        return true;
      case 'A':
        return reply('A', describeLine(pty_->master()));
      case 'S':
        return reply(porttool::testing::messUpTheLine(pty_->master()) ? 'S' : 'E',
                     "cannot set the line");
      case 'I': {
        // What the device sent and the program has not read yet.
        int waiting = -1;
        const int slave = ::open(pty_->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (slave >= 0) {
          ::ioctl(slave, FIONREAD, &waiting);
          ::close(slave);
        }
        std::string out;
        putU32(out, static_cast<std::uint32_t>(waiting < 0 ? 0 : waiting));
        return reply('I', out);
      }
      case 'H':
        pty_->closeMaster();
        pending_.clear();
        return reply('H');
      case 'T': {
        // A real ser2net on the loopback in front of the terminal: "rfc2217" or "raw".
        if (!porttool::testing::Ser2net::available()) return reply('E', "ser2net is not installed");
        using Mode = porttool::testing::Ser2net::Mode;
        server_.reset();
        try {
          server_ = std::make_unique<porttool::testing::Ser2net>(
              pty_->slavePath(), payload == "raw" ? Mode::Raw : Mode::Rfc2217);
        } catch (const std::exception& e) {
          return reply('E', e.what());
        }
        std::string out;
        putU32(out, static_cast<std::uint32_t>(server_->port()));
        return reply('T', out);
      }
      case 'K':
        if (server_) server_->stop();
        return reply('K');
      case 'G':
        if (!server_) return reply('E', "no ser2net to start");
        try {
          server_->start();
        } catch (const std::exception& e) {
          return reply('E', e.what());
        }
        return reply('G');
      case 'D':
        return reply('D', server_ ? server_->modemLines() : std::string());
      default:
        return reply('E', "unknown operation");
    }
  }

  int conn_;
  std::unique_ptr<PseudoTerminal> pty_;
  std::unique_ptr<porttool::testing::Ser2net> server_;  // in front of the terminal, when asked
  std::vector<std::string> names_;
  std::vector<std::string> others_;  // names mapped to something else
  std::vector<std::string> locks_;   // of NameLocks
  std::string pending_;
  bool writeOwed_ = false;
  bool reading_ = false;
  std::size_t want_ = 0;
  std::string got_;
  Clock::time_point deadline_;
  Clock::time_point lastByte_;
  std::chrono::milliseconds quiet_{0};
};

volatile sig_atomic_t gDescribe = 0;
volatile sig_atomic_t gStop = 0;

// The script's device: a pseudo-terminal, files and a FIFO.
int hold(const std::string& folder) {
  ::signal(SIGUSR1, [](int) { gDescribe = 1; });
  ::signal(SIGTERM, [](int) { gStop = 1; });
  ::signal(SIGINT, [](int) { gStop = 1; });
  PseudoTerminal pty;
  const std::string send = folder + "/send";
  ::unlink(send.c_str());
  if (::mkfifo(send.c_str(), 0600) != 0) {
    std::perror("mkfifo");
    return 1;
  }
  // Open for writing as well, so the FIFO never reads as ended between two writers.
  const int fifo = ::open(send.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  const int received = ::open((folder + "/received").c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  {
    const std::string path = folder + "/slave";
    std::FILE* out = std::fopen((path + ".new").c_str(), "w");
    if (!out || fifo < 0 || received < 0) return 1;
    std::fprintf(out, "%s\n", pty.slavePath().c_str());
    std::fclose(out);
    std::rename((path + ".new").c_str(), path.c_str());
  }
  char buffer[65536];
  while (!gStop) {
    if (gDescribe) {
      gDescribe = 0;
      const std::string text = describeLine(pty.master()) + "\n";
      std::FILE* out = std::fopen((folder + "/settings.new").c_str(), "w");
      if (out) {
        std::fputs(text.c_str(), out);
        std::fclose(out);
        std::rename((folder + "/settings.new").c_str(), (folder + "/settings").c_str());
      }
    }
    pollfd p[2] = {{pty.master(), POLLIN, 0}, {fifo, POLLIN, 0}};
    if (::poll(p, 2, 100) <= 0) continue;
    if (p[0].revents & POLLIN) {
      const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
      if (n > 0 && ::write(received, buffer, static_cast<std::size_t>(n)) != n) return 1;
    }
    if (p[1].revents & POLLIN) {
      const ssize_t n = ::read(fifo, buffer, sizeof buffer);
      if (n > 0) pty.write(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "hold") return hold(argv[2]);
  // Ends with the test program that started it.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  ::signal(SIGPIPE, SIG_IGN);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("porttool-wine-device-host");
    return 1;
  }
  std::printf("PORTTOOL_DEVICE_HOST=127.0.0.1:%u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    const int one = 1;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([conn] {
      try {
        Session(conn).run();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "porttool-wine-device-host: %s\n", e.what());
      }
    }).detach();
  }
}
