#include "base/error.h"
#include "port/port_stream.h"
#include "port_test_util.h"
#include "support/error_message.h"
#include "support/other_program.h"
#include "support/pseudo_terminal.h"
#include "support/sanitizers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace porttool::port {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::OtherProgram;
using testing::PseudoTerminal;

// The message open fails with, or "" when it opened.
std::string openFailure(const std::string& name) {
  return testing::messageOf([&] { PortStream::open(name); }, "");
}

// What open's failure tells the terminal: "<device>: <reason>", or "" when it opened.
std::string openReason(const std::string& name) {
  try {
    PortStream::open(name);
  } catch (const OpenError& e) {
    return e.device() + ": " + e.reason();
  }
  return "";
}

// Runs `body` in a child process and returns its exit code (-signal when a signal ended it).
template <typename F>
int inChild(F&& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

class PortOpen : public ::testing::Test {
 protected:
  EnvGuard env_{{"PORTTOOL_PORTS"}};
  PseudoTerminal pty_;
};

TEST_F(PortOpen, OpensTheDeviceBehindAMappedName) {
  pty_.mapAs("COM3");
  auto port = PortStream::open("COM3");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->name(), "COM3");
  // The same terminal as the fixture's slave, not some other device.
  struct stat mine {
  }, theirs{};
  ASSERT_EQ(fstat(port->handle(), &mine), 0);
  ASSERT_EQ(stat(pty_.slavePath().c_str(), &theirs), 0);
  EXPECT_EQ(mine.st_rdev, theirs.st_rdev);
  // Opened without making it our controlling terminal, non-blocking, closed on exec.
  const int fl = fcntl(port->handle(), F_GETFL);
  EXPECT_EQ(fl & O_ACCMODE, O_RDWR);
  EXPECT_TRUE(fl & O_NONBLOCK);
  EXPECT_TRUE(fcntl(port->handle(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(PortOpen, AnythingButACharacterDeviceFailsWithThePortName) {
  pty_.mapAs("COM3");
  const std::string folder = pty_.portsFolder();
  std::ofstream(folder + "/COMFILE") << "not a port";
  ASSERT_EQ(mkfifo((folder + "/COMFIFO").c_str(), 0600), 0);
  fs::create_symlink(folder + "/gone", folder + "/COMDANGLING");
  fs::create_directory(folder + "/COMDIR");
  fs::create_symlink(folder + "/COMFILE", folder + "/COMLINKTOFILE");
  fs::create_symlink(folder + "/COMFIFO", folder + "/COMLINKTOFIFO");

  const std::string names[] = {
      "COMFILE",       "COMFIFO",     "COMDANGLING", "COMDIR", "COMLINKTOFILE",
      "COMLINKTOFIFO", "COMNOSUCH99", "COM0",        "COM",    "COMa/b",
      "COM3/..",       "COM 3",       "com3",        "",
  };
  for (const auto& name : names)
    EXPECT_EQ(openFailure(name), "Cannot open file " + name) << "name \"" << name << "\"";
}

TEST_F(PortOpen, AFifoIsNeverOpened) {
  // Opening a FIFO would release a writer waiting for a reader: the port must look first.
  const std::string fifo = pty_.portsFolder() + "/COMFIFO";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("PORTTOOL_PORTS", pty_.portsFolder().c_str(), 1);
  std::atomic<bool> released{false};
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // blocks until a reader comes
    released = true;
    if (fd >= 0) close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it block
  EXPECT_EQ(openFailure("COMFIFO"), "Cannot open file COMFIFO");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(released);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  close(reader);
}

TEST_F(PortOpen, ACharacterDeviceThatIsNoTerminalIsRefused) {
  // Each would starve or flood the receive log, and has no line to set.
  for (const char* device : {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/full"}) {
    const std::string name = std::string("COM") + (std::strrchr(device, '/') + 1);
    fs::create_symlink(device, pty_.portsFolder() + "/" + name);
    setenv("PORTTOOL_PORTS", pty_.portsFolder().c_str(), 1);
    EXPECT_EQ(openFailure(name), "Cannot open file " + name);
    EXPECT_EQ(openReason(name),
              pty_.portsFolder() + "/" + name + ": not a serial port: not a terminal");
  }
}

TEST_F(PortOpen, TheProgramsOwnTerminalsAreRefused) {
  // A port that is the operator's own terminal would be put into raw mode under the shell.
  pty_.mapAs("COM3");
  fs::create_symlink("/dev/tty", pty_.portsFolder() + "/COMTTY");
  const struct {
    const char* as;
    int standard;  // the descriptor the terminal becomes, or -1: the controlling terminal
    const char* name;
  } cases[] = {
      {"standard input", STDIN_FILENO, "COM3"},
      {"standard output", STDOUT_FILENO, "COM3"},
      {"standard error", STDERR_FILENO, "COM3"},
      {"controlling terminal", -1, "COM3"},
      {"controlling terminal through /dev/tty", -1, "COMTTY"},
  };
  for (const auto& c : cases) {
    const int code = inChild([&] {
      const int slave = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY);
      if (slave < 0) return 10;
      if (c.standard >= 0) {
        if (dup2(slave, c.standard) < 0) return 11;
      } else if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) {
        return 12;
      }
      const std::string reason = openReason(c.name);
      if (reason.empty()) return 1;
      return reason.ends_with(": it is this program's own terminal") ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << c.as << " (1: opened, 2: other reason)";
  }
  // Nobody's own terminal, it opens.
  EXPECT_EQ(openFailure("COM3"), "");
}

TEST_F(PortOpen, ASecondOpenInThisProcessFailsUntilTheFirstIsGone) {
  pty_.mapAs("COM4");
  auto first = PortStream::open("COM4");
  EXPECT_EQ(openFailure("COM4"), "Cannot open file COM4");
  // Also under another name for the same device.
  pty_.mapAs("COM5");
  EXPECT_EQ(openFailure("COM5"), "Cannot open file COM5");
  first.reset();
  EXPECT_EQ(openFailure("COM4"), "");
}

TEST_F(PortOpen, ASecondOpenFromAnotherProcessFails) {
  pty_.mapAs("COM4");
  auto first = PortStream::open("COM4");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 3;
    try {
      PortStream::open("COM4");
      code = 1;
    } catch (const Error& e) {
      code = std::string(e.what()) == "Cannot open file COM4" ? 0 : 2;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, 2: other message";
}

TEST_F(PortOpen, APortLockedByAnyFlockUserFails) {
  pty_.mapAs("COM6");
  const int other = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(openFailure("COM6"), "Cannot open file COM6");
  flock(other, LOCK_UN);
  EXPECT_EQ(openFailure("COM6"), "");
  close(other);
}

TEST_F(PortOpen, TheTerminalIsExclusiveWhileOpenAndReleasedAfter) {
  pty_.mapAs("COM7");
  const int probe = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  auto exclusive = [&] {
    int on = -1;
    EXPECT_EQ(ioctl(probe, TIOCGEXCL, &on), 0);
    return on;
  };
  EXPECT_EQ(exclusive(), 0);
  auto port = PortStream::open("COM7");
  EXPECT_EQ(exclusive(), 1);

  // An ordinary user can't open it now (root may, which is why flock is the real guard).
  std::function<int()> openAsOrdinaryUser = [&] {
    const pid_t child = fork();
    if (child == 0) {
      if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(99);
      const int fd = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      _exit(fd >= 0 ? 0 : errno == EBUSY ? 16 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  chmod(pty_.slavePath().c_str(), 0666);
  EXPECT_EQ(openAsOrdinaryUser(), 16);

  // The flag belongs to the terminal and would outlive our descriptor while others hold it.
  port.reset();
  EXPECT_EQ(exclusive(), 0);
  EXPECT_EQ(openAsOrdinaryUser(), 0);
  close(probe);
}

TEST_F(PortOpen, AnotherProgramThatHasTheDeviceOpenRefusesIt) {
  // A reader that takes no lock would get part of the data.
  pty_.mapAs("COM3");
  OtherProgram reader(pty_.slavePath());
  try {
    PortStream::open("COM3");
    ADD_FAILURE() << "opened";
  } catch (const OpenError& e) {
    EXPECT_STREQ(e.what(), "Cannot open file COM3");
    EXPECT_EQ(e.reason(),
              "in use by another program: sleep (pid " + std::to_string(reader.pid()) + ")");
  }
}

TEST_F(PortOpen, AnotherProgramThatHasTheDeviceOpenForAMomentIsWaitedFor) {
  // A service probing a new device holds it for a moment; the port opens once it lets go.
  pty_.mapAs("COM3");
  OtherProgram probe(pty_.slavePath(), "0.5");
  std::unique_ptr<PortStream> port;
  EXPECT_NO_THROW(port = PortStream::open("COM3"));
  EXPECT_TRUE(probe.waitUntilEnded());
}

TEST_F(PortOpen, TheDeviceItselfDoesNotCountAsAnotherProgram) {
  // A process that holds the pseudo-terminal's master side is the device (a virtual device keeps
  // the slave open too, so that the line doesn't hang up between runs).
  pty_.mapAs("COM3");
  const int code = inChild([&] {
    // This child holds the master and the slave, inherited; the parent holds them too.
    const pid_t program = fork();
    if (program == 0) {
      close(pty_.master());
      try {
        PortStream::open("COM3");
        _exit(0);
      } catch (const OpenError& e) {
        _exit(std::string(e.reason()).find("in use by another program") == 0 ? 1 : 2);
      }
    }
    int status = 0;
    waitpid(program, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
  });
  EXPECT_EQ(code, 0) << "1: a device side counted as another program";
}

TEST_F(PortOpen, TheTerminalIsToldWhyAPortWouldNotOpen) {
  pty_.mapAs("COM3");
  const std::string folder = pty_.portsFolder();
  std::ofstream(folder + "/COMFILE") << "not a port";
  fs::create_symlink(folder + "/gone", folder + "/COMGONE");
  const int locker = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(flock(locker, LOCK_EX | LOCK_NB), 0);
  const struct {
    const char* name;
    std::string told;
  } cases[] = {
      {"COM7x", ": no such port: no entry of that name in " + folder +
                    ", and not a name of the form COM1 (/dev/ttyS0) or COMUSB0 (/dev/ttyUSB0)"},
      {"COMFILE", folder + "/COMFILE: not a serial port: not a character device"},
      {"COMGONE", folder + "/COMGONE: no such device"},
      {"COM3",
       folder + "/COM3: in use: another copy of porttool (or another program that locks the port) "
                "has it open"},
  };
  for (const auto& c : cases) EXPECT_EQ(openReason(c.name), c.told) << c.name;
  close(locker);
}

TEST_F(PortOpen, PermissionDeniedNamesTheGroupThatMayUseTheDevice) {
  pty_.mapAs("COM3");
  // A device of a serial group, as udev leaves an adapter; the test's user is in none of them.
  const group* g = nullptr;
  for (const char* name : {"dialout", "uucp", "tty"})
    if ((g = getgrnam(name))) break;
  ASSERT_TRUE(g);
  const std::string groupName = g->gr_name;
  ASSERT_EQ(chown(pty_.slavePath().c_str(), static_cast<uid_t>(-1), g->gr_gid), 0);
  ASSERT_EQ(chmod(pty_.portsFolder().c_str(), 0755), 0);
  const struct {
    mode_t mode;
    std::string reason;
  } cases[] = {
      {0660, "permission denied: add yourself to the " + groupName + " group (then log in again)"},
      // The group may only write (a terminal's usual mode): joining it would not help.
      {0620, "permission denied"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(pty_.slavePath().c_str(), c.mode), 0);
    const int code = inChild([&] {
      if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                             setresuid(65534, 65534, 65534) != 0))
        return 10;
      const std::string told = openReason("COM3");
      if (told == pty_.portsFolder() + "/COM3: " + c.reason) return 0;
      std::fprintf(stderr, "told: %s\n", told.c_str());
      return 1;
    });
    EXPECT_EQ(code, 0) << std::oct << c.mode;
  }
}

TEST_F(PortOpen, AKillThatCanBeCaughtLeavesTheTerminalNotExclusive) {
  if (porttool::testing::kThreadSanitizer)
    GTEST_SKIP() << "the thread sanitizer's signal handling breaks in a forked child";
  // Exclusive mode belongs to the terminal and outlives the program while anyone else keeps the
  // terminal open (here the test): the next run of an ordinary user would be refused.
  pty_.mapAs("COM3");
  const int probe = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  std::vector<int> signals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT};
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  signals.push_back(SIGSEGV);  // a sanitizer keeps that one for itself
#endif
  for (int sig : signals) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t program = fork();
    if (program == 0) {
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      auto port = PortStream::open("COM3");
      (void)!write(ready[1], "r", 1);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    int exclusive = -1;
    ASSERT_EQ(ioctl(probe, TIOCGEXCL, &exclusive), 0);
    ASSERT_EQ(exclusive, 1);
    kill(program, sig);
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    // The signal still ends the program as it would have.
    ASSERT_TRUE(WIFSIGNALED(status)) << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    ASSERT_EQ(ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << strsignal(sig);
  }
  close(probe);
}

}  // namespace
}  // namespace porttool::port
