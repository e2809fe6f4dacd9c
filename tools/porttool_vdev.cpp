// porttool-vdev: a virtual serial device. It opens a pseudo-terminal, links its slave side into
// the ports folder under a port name, and echoes every byte the program sends, so the whole
// program can be tried without hardware. SIGUSR1 pulls its plug (the terminal and its link go
// away, as a USB adapter's node does), SIGUSR2 puts it back in (a new terminal, linked anew).
#include "port/posix/ports_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

namespace {

constexpr const char* kProgram = "porttool-vdev";
// Echoed bytes the program has not taken yet; beyond this the device drops what it would echo,
// as a real device with a full output buffer would.
constexpr std::size_t kPendingLimit = 1 << 20;

// Stop, unplug and plug: handled, and let through only while the loop waits.
constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2};

volatile sig_atomic_t gStop = 0;
volatile sig_atomic_t gUnplug = 0;
volatile sig_atomic_t gPlug = 0;
void onSignal(int sig) {
  if (sig == SIGUSR1)
    gUnplug = 1;
  else if (sig == SIGUSR2)
    gPlug = 1;
  else
    gStop = 1;
}

struct Options {
  std::string name;
  std::string folder;
  bool hex = false;
  bool echo = true;
  std::string banner;  // sent each time the device is plugged in, as a board's boot message
};

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: %s --name COMn [--folder DIR] [--hex] [--no-echo] [--banner TEXT]\n"
               "  --name COMn    the port name the program opens (e.g. COM1)\n"
               "  --folder DIR   the ports folder (default: $PORTTOOL_PORTS, else\n"
               "                 $XDG_CONFIG_HOME/porttool/ports, else ~/.config/porttool/ports)\n"
               "  --hex          print every received byte in hex\n"
               "  --no-echo      do not send received bytes back\n"
               "  --banner TEXT  send TEXT (and CR LF) each time the device is plugged in\n"
               "signals: SIGUSR1 unplugs the device, SIGUSR2 plugs it back in\n",
               kProgram);
}

// 0: go on; otherwise the exit code.
int parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string_view flag, std::string& into) {
      if (a == flag) {
        if (i + 1 >= argc) return false;
        into = argv[++i];
        return true;
      }
      if (a.size() > flag.size() && a.substr(0, flag.size()) == flag && a[flag.size()] == '=') {
        into = std::string(a.substr(flag.size() + 1));
        return true;
      }
      return false;
    };
    if (value("--name", o.name) || value("--folder", o.folder) || value("--banner", o.banner))
      continue;
    if (a == "--hex") {
      o.hex = true;
    } else if (a == "--no-echo") {
      o.echo = false;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return -1;
    } else {
      std::fprintf(stderr, "%s: unknown argument '%s'\n", kProgram, argv[i]);
      usage(stderr);
      return 2;
    }
  }
  if (o.name.size() < 4 || o.name.compare(0, 3, "COM") != 0 ||
      o.name.find('/') != std::string::npos) {
    std::fprintf(stderr, "%s: --name needs a port name such as COM1\n", kProgram);
    usage(stderr);
    return 2;
  }
  return 0;
}

// A link from an earlier run that nobody serves any more: it points into /dev/pts and the
// terminal it named is gone. Anything else in the way is left alone.
bool isStaleLink(const std::filesystem::path& link) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(link, ec)) return false;
  const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
  if (ec || target.string().rfind("/dev/pts/", 0) != 0) return false;
  return !std::filesystem::exists(target, ec) && !ec;
}

bool pointsTo(const std::filesystem::path& link, const std::string& target) {
  std::error_code ec;
  return std::filesystem::read_symlink(link, ec) == target && !ec;
}

void printHex(const unsigned char* bytes, std::size_t n) {
  std::string line;
  char b[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", bytes[i]);
    if (!line.empty()) line += ' ';
    line += b;
    if (line.size() >= 16 * 3 - 1 || i + 1 == n) {
      std::printf("%s\n", line.c_str());
      line.clear();
    }
  }
  std::fflush(stdout);
}

// The program marks the terminal exclusive (TIOCEXCL). The flag lives as long as the terminal,
// and this device keeps it open, so once the program is gone the flag would turn every later
// run (of an ordinary user) away. The program holds a flock while it has the port: when the flag
// is up and the lock is free, the program has gone and the flag is ours to clear. While the flag
// is up no ordinary user can get as far as its own flock, so the probe never steals the port.
void releaseStaleExclusive(int slave) {
  int exclusive = 0;
  if (::ioctl(slave, TIOCGEXCL, &exclusive) != 0 || !exclusive) return;
  if (::flock(slave, LOCK_EX | LOCK_NB) != 0) return;
  ::ioctl(slave, TIOCNXCL);
  ::flock(slave, LOCK_UN);
}

// The device's side of one pseudo-terminal: the master, and the slave kept open so that the line
// does not hang up between runs of the program.
struct Terminal {
  int master = -1;
  int slave = -1;
  std::string slavePath;

  bool open() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    slavePath = name;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Raw, so nothing the program sends is echoed or translated by the terminal itself.
    termios t{};
    ::tcgetattr(slave, &t);
    cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    return true;
  }
  void close() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
    master = slave = -1;
  }
  bool plugged() const { return master >= 0; }
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int rc = parse(argc, argv, o); rc != 0) return rc < 0 ? 0 : rc;
  if (!o.banner.empty()) o.banner += "\r\n";

  // The program finds the port only in its own ports folder; say how to point it elsewhere.
  const std::string programsFolder = porttool::port::portsFolder();
  if (o.folder.empty()) o.folder = programsFolder;
  if (o.folder.empty()) {
    std::fprintf(stderr, "%s: no ports folder: give --folder or set PORTTOOL_PORTS or HOME\n",
                 kProgram);
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(o.folder, ec);
  if (ec) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", kProgram, o.folder.c_str(),
                 ec.message().c_str());
    return 1;
  }

  Terminal terminal;
  if (!terminal.open()) {
    std::fprintf(stderr, "%s: openpty: %s\n", kProgram, std::strerror(errno));
    return 1;
  }

  const std::filesystem::path link = std::filesystem::path(o.folder) / o.name;
  if (isStaleLink(link)) std::filesystem::remove(link, ec);
  if (::symlink(terminal.slavePath.c_str(), link.c_str()) != 0) {
    const int err = errno;
    std::fprintf(stderr, "%s: cannot link %s: %s%s\n", kProgram, link.c_str(), std::strerror(err),
                 err == EEXIST ? " (remove it or choose another --name)" : "");
    return 1;
  }
  // The terminal the link names.
  std::string linkedTo = terminal.slavePath;

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  for (int s : kHandled) {
    ::sigaction(s, &sa, nullptr);
    sigaddset(&blocked, s);
  }
  // The signals arrive only inside ppoll, so none is missed between checks.
  ::sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  for (int s : kHandled) sigdelset(&waitMask, s);

  std::printf("%s: %s is %s, linked as %s\n", kProgram, o.name.c_str(), terminal.slavePath.c_str(),
              link.c_str());
  std::printf("%s: %s%s; Ctrl+C ends, kill -USR1 %d unplugs, kill -USR2 %d plugs back in\n",
              kProgram, o.echo ? "echoing what it receives" : "receiving without echo",
              o.hex ? ", printing it in hex" : "", static_cast<int>(::getpid()),
              static_cast<int>(::getpid()));
  const std::string prefix =
      o.folder == programsFolder ? std::string() : "PORTTOOL_PORTS=" + o.folder + " ";
  std::printf("%s: open it with: %sporttool %s 9600\n", kProgram, prefix.c_str(),
              o.name.c_str() + 3);
  std::fflush(stdout);

  std::string pending = o.banner;
  bool dropReported = false;
  unsigned char buf[4096];
  auto lastCheck = std::chrono::steady_clock::now();
  while (!gStop) {
    if (gUnplug) {
      gUnplug = 0;
      if (terminal.plugged()) {
        // The link goes with the terminal: its number is soon another terminal's.
        if (pointsTo(link, linkedTo)) std::filesystem::remove(link, ec);
        terminal.close();
        pending.clear();
        std::printf("%s: unplugged (%s is gone)\n", kProgram, linkedTo.c_str());
        std::fflush(stdout);
      }
    }
    if (gPlug) {
      gPlug = 0;
      if (!terminal.plugged()) {
        if (!terminal.open()) {
          std::fprintf(stderr, "%s: openpty: %s\n", kProgram, std::strerror(errno));
        } else if (::symlink(terminal.slavePath.c_str(), link.c_str()) != 0) {
          std::fprintf(stderr, "%s: cannot link %s: %s; staying unplugged\n", kProgram,
                       link.c_str(), std::strerror(errno));
          terminal.close();
        } else {
          linkedTo = terminal.slavePath;
          pending = o.banner;
          std::printf("%s: plugged in again as %s\n", kProgram, linkedTo.c_str());
          std::fflush(stdout);
        }
      }
    }
    if (!terminal.plugged()) {
      // Nothing to serve: only a signal wakes the device.
      ::ppoll(nullptr, 0, nullptr, &waitMask);
      continue;
    }

    pollfd p{terminal.master, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    const timespec tick{0, 250'000'000};
    const int r = ::ppoll(&p, 1, &tick, &waitMask);
    if (r < 0 && errno != EINTR) {
      std::fprintf(stderr, "%s: poll: %s\n", kProgram, std::strerror(errno));
      break;
    }

    const auto now = std::chrono::steady_clock::now();
    if (now - lastCheck >= std::chrono::milliseconds(250)) {
      lastCheck = now;
      releaseStaleExclusive(terminal.slave);
    }
    if (r <= 0) continue;

    if (p.revents & POLLIN) {
      const ssize_t n = ::read(terminal.master, buf, sizeof buf);
      if (n > 0) {
        if (o.hex) printHex(buf, static_cast<std::size_t>(n));
        if (o.echo) {
          const std::size_t room = kPendingLimit - std::min(kPendingLimit, pending.size());
          const std::size_t keep = std::min(room, static_cast<std::size_t>(n));
          pending.append(reinterpret_cast<const char*>(buf), keep);
          if (keep < static_cast<std::size_t>(n) && !dropReported) {
            std::fprintf(stderr, "%s: the program reads nothing; echo bytes dropped\n", kProgram);
            dropReported = true;
          }
        }
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // Only when no slave is open, which our own descriptor prevents; don't spin on it.
        ::usleep(100'000);
      }
    } else if (p.revents & (POLLHUP | POLLERR)) {
      ::usleep(100'000);
    }

    if (!pending.empty()) {
      const ssize_t w = ::write(terminal.master, pending.data(), pending.size());
      if (w > 0) {
        pending.erase(0, static_cast<std::size_t>(w));
        if (pending.empty()) dropReported = false;
      }
    }
  }

  // Only our own link: another device may have taken the name since.
  if (pointsTo(link, linkedTo)) {
    std::filesystem::remove(link, ec);
    std::printf("%s: removed %s\n", kProgram, link.c_str());
  }
  std::fflush(stdout);
  terminal.close();
  return 0;
}
