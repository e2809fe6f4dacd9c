#include "posix/device_open.h"

#include "base/integer_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace porttool::port::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Pseudo-terminal slaves have majors 136 to 143; the multiplexer (/dev/ptmx) is 5:2.
constexpr unsigned kPtySlaveMajor = 136;
constexpr unsigned kPtySlaveMajors = 8;
const dev_t kPtyMultiplexer = makedev(5, 2);
// /dev/tty: whoever opens it gets the own controlling terminal.
const dev_t kOwnTerminal = makedev(5, 0);

// The pseudo-terminal's number, or -1 for any other device.
long ptyIndex(dev_t device) {
  const unsigned maj = major(device);
  if (maj < kPtySlaveMajor || maj >= kPtySlaveMajor + kPtySlaveMajors) return -1;
  return static_cast<long>((maj - kPtySlaveMajor) * 256 + minor(device));
}

// A small /proc file's text, or "" when it can't be read.
std::string procText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Whether /proc/<pid>/fdinfo/<fd> names pseudo-terminal `index` as the one it is the master of.
bool mastersPty(const std::string& pidDir, const char* fd, long index) {
  const std::string info = procText(pidDir + "/fdinfo/" + fd);
  const std::size_t at = info.find("tty-index:");
  if (at == std::string::npos) return false;
  return std::strtol(info.c_str() + at + 10, nullptr, 10) == index;
}

std::string commandOf(const std::string& pidDir) {
  std::string comm = procText(pidDir + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  return comm.empty() ? std::string("?") : comm;
}

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string permissionReason(const struct stat& st) {
  // Only where the device's group may read and write it does joining the group help.
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP) && st.st_gid != 0) {
    if (const group* g = ::getgrgid(st.st_gid); g && g->gr_name)
      return std::string("permission denied: add yourself to the ") + g->gr_name +
             " group (then log in again)";
  }
  return "permission denied";
}

std::string openReason(int err, const struct stat& st) {
  switch (err) {
    case ENOENT:
      return "no such device";
    case EACCES:
    case EPERM:
      return permissionReason(st);
    case EBUSY:
      return "busy: a program has it in exclusive mode (one still running, or one that was "
             "killed and left it so)";
    case EIO:
    case ENXIO:
    case ENODEV:
      return "no device answers there";
    default:
      return lowerFirst(std::strerror(err));
  }
}

// The process's controlling terminal, and the terminals of its standard input, output and error:
// taking one as the port would put the operator's own terminal into raw mode.
bool ownTerminal(int fd, dev_t device) {
  if (device == kOwnTerminal) return true;
  pid_t session = 0;
  if (::ioctl(fd, TIOCGSID, &session) == 0 && session == ::getsid(0)) return true;
  for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (::fstat(standard, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) return true;
  }
  return false;
}

std::string listOf(const std::vector<Opener>& openers) {
  std::string out;
  for (const Opener& o : openers) {
    if (!out.empty()) out += ", ";
    out += o.command + " (pid " + std::to_string(o.pid) + ")";
  }
  return out;
}

// The terminals this process has put into exclusive mode, as descriptor + 1 (0: free), for the
// signal handler below. The mode belongs to the terminal, not to the descriptor, so it would
// outlive the process while anyone else (a virtual device, socat) keeps the terminal open.
constexpr int kExclusiveSlots = 16;
std::atomic<int> gExclusive[kExclusiveSlots];

void remember(int fd) {
  for (std::atomic<int>& slot : gExclusive) {
    int expected = 0;
    if (slot.compare_exchange_strong(expected, fd + 1)) return;
  }
}

void forget(int fd) {
  for (std::atomic<int>& slot : gExclusive) {
    int expected = fd + 1;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// A signal that ends the process: release the terminals, then let the signal's own action
// happen (SA_RESETHAND put it back, SA_NODEFER lets it through at once).
void releaseAndDie(int sig) {
  const int savedErrno = errno;
  for (std::atomic<int>& slot : gExclusive)
    if (const int v = slot.load(); v > 0) ::ioctl(v - 1, TIOCNXCL);
  errno = savedErrno;
  ::raise(sig);
}

// For every signal whose action would end the process and that nobody has taken over.
void releaseOnFatalSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig :
         {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGPIPE,
          SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS}) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0) continue;
      if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
      struct sigaction sa {};
      sa.sa_handler = releaseAndDie;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESETHAND | SA_NODEFER;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

}  // namespace

std::vector<Opener> otherOpeners(dev_t device) {
  std::vector<Opener> found;
  const long index = ptyIndex(device);
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* p = ::readdir(proc)) {
    if (!allDigits(p->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(p->d_name, nullptr, 10));
    if (pid == self) continue;
    const std::string pidDir = std::string("/proc/") + p->d_name;
    DIR* fds = ::opendir((pidDir + "/fd").c_str());
    if (!fds) continue;  // gone meanwhile, or another user's
    bool holds = false;
    bool isTheDevice = false;
    while (const dirent* f = ::readdir(fds)) {
      if (!allDigits(f->d_name)) continue;
      struct stat st {};
      if (::fstatat(::dirfd(fds), f->d_name, &st, 0) != 0 || !S_ISCHR(st.st_mode)) continue;
      if (st.st_rdev == device)
        holds = true;
      else if (index >= 0 && st.st_rdev == kPtyMultiplexer && mastersPty(pidDir, f->d_name, index))
        isTheDevice = true;
    }
    ::closedir(fds);
    if (holds && !isTheDevice) found.push_back({pid, commandOf(pidDir)});
  }
  ::closedir(proc);
  return found;
}

OpenedDevice openDevice(const std::string& path, std::chrono::milliseconds othersGrace) {
  // Look before opening: opening has side effects on some files (a FIFO, a tape), and only a
  // character device is a port. The fstat below closes the gap to what was actually opened.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {-1, openReason(errno, st)};
  if (!S_ISCHR(st.st_mode)) return {-1, "not a serial port: not a character device"};

  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {-1, openReason(errno, st)};

  const auto refuse = [&fd](std::string reason) {
    ::close(fd);
    return OpenedDevice{-1, std::move(reason)};
  };
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
    return refuse("not a serial port: not a character device");
  // A character device that is no terminal (/dev/null, /dev/zero, /dev/urandom) has no line to
  // set and would flood or starve the log.
  if (!::isatty(fd)) return refuse("not a serial port: not a terminal");
  if (ownTerminal(fd, st.st_rdev)) return refuse("it is this program's own terminal");

  // flock holds against every other opener that asks, root included.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0)
    return refuse(errno == EWOULDBLOCK
                      ? "in use: another copy of porttool (or another program that locks the "
                        "port) has it open"
                      : lowerFirst(std::strerror(errno)));

  // Readers that don't lock would take part of the data unseen. A service that opens a new device
  // for a moment to probe it is waited for.
  const Clock::time_point until = Clock::now() + othersGrace;
  for (;;) {
    const std::vector<Opener> others = otherOpeners(st.st_rdev);
    if (others.empty()) break;
    const Clock::time_point now = Clock::now();
    if (now >= until) return refuse("in use by another program: " + listOf(others));
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(100), until - now));
  }

  // The exclusive mode turns away the openers that come later without asking for the lock (root
  // excepted).
  releaseOnFatalSignals();
  remember(fd);
  ::ioctl(fd, TIOCEXCL);
  return {fd, {}};
}

void exclusiveRelease(int fd) {
  ::ioctl(fd, TIOCNXCL);
  forget(fd);
}

}  // namespace porttool::port::detail
