#include "port/port_stream.h"
#include "port_test_util.h"
#include "support/pseudo_terminal.h"
#include "text/error.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace porttool::port {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::PseudoTerminal;

// The message Open fails with, or "" when it opened.
std::string openFailure(const std::string& name) {
  try {
    PortStream::Open(name);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

class PortOpen : public ::testing::Test {
 protected:
  EnvGuard env_{{"PORTTOOL_PORTS"}};
  PseudoTerminal pty_;
};

TEST_F(PortOpen, OpensTheDeviceBehindAMappedName) {
  pty_.mapAs("COM3");
  auto port = PortStream::Open("COM3");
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

TEST_F(PortOpen, ALinkToAnyCharacterDeviceOpens) {
  // Not a terminal, so TIOCEXCL is refused; the old API would not have minded either.
  fs::create_symlink("/dev/null", pty_.portsFolder() + "/COMNULL");
  setenv("PORTTOOL_PORTS", pty_.portsFolder().c_str(), 1);
  EXPECT_EQ(openFailure("COMNULL"), "");
}

TEST_F(PortOpen, ASecondOpenInThisProcessFailsUntilTheFirstIsGone) {
  pty_.mapAs("COM4");
  auto first = PortStream::Open("COM4");
  EXPECT_EQ(openFailure("COM4"), "Cannot open file COM4");
  // Also under another name for the same device.
  pty_.mapAs("COM5");
  EXPECT_EQ(openFailure("COM5"), "Cannot open file COM5");
  first.reset();
  EXPECT_EQ(openFailure("COM4"), "");
}

TEST_F(PortOpen, ASecondOpenFromAnotherProcessFails) {
  pty_.mapAs("COM4");
  auto first = PortStream::Open("COM4");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 3;
    try {
      PortStream::Open("COM4");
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
  auto port = PortStream::Open("COM7");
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

}  // namespace
}  // namespace porttool::port
