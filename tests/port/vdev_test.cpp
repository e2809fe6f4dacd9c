// The virtual device, run as its own process on a temporary ports folder.
#include "port/port_stream.h"
#include "port_test_util.h"
#include "support/bytes.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace porttool::port {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::hexBytes;
using testing::sleepUntil;

class VirtualDevice {
 public:
  explicit VirtualDevice(std::vector<std::string> args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    static char program[] = PORTTOOL_VDEV;
    argv.push_back(program);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      execv(PORTTOOL_VDEV, argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~VirtualDevice() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // Its exit code, once it ended (-1 when it did not within `timeout`).
  int exitCode(std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }

  int stop() {
    kill(pid_, SIGTERM);
    return exitCode();
  }

  void signal(int sig) { kill(pid_, sig); }

  // What it printed so far, waiting up to `timeout` for `until` to show up.
  std::string output(const std::string& until = "", std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (until.empty() || printed_.find(until) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(until.empty() ? 0 : left.count())) <= 0) break;
      char b[4096];
      const ssize_t n = read(out_, b, sizeof b);
      if (n <= 0) break;
      printed_.append(b, static_cast<std::size_t>(n));
    }
    return printed_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string printed_;
};

class PortVdev : public testing::PortsFolderTest {
 protected:
  bool waitForLink(const std::string& name) {
    return sleepUntil(
        [&] {
          std::error_code ec;
          return fs::is_symlink(folder_ + "/" + name, ec) && fs::exists(folder_ + "/" + name, ec);
        },
        5s);
  }

  static std::string readAll(PortStream& port, std::size_t count) {
    port.setTimeouts({300, 0, 5000, 25, 30});
    std::string got(count, '\0');
    got.resize(port.Read(got.data(), count));
    return got;
  }
};

TEST_F(PortVdev, EchoesWhatThePortSendsAndPrintsItInHex) {
  VirtualDevice dev({"--name", "COM7", "--folder", folder_, "--hex"});
  ASSERT_TRUE(waitForLink("COM7")) << dev.output();
  EXPECT_NE(dev.output("porttool 7 9600").find("porttool 7 9600"), std::string::npos);

  auto port = PortStream::open("COM7");
  ConfigurePort(*port, 9600);
  const std::string sent("hello\0\xff\r\n", 9);
  ASSERT_EQ(port->Write(sent.data(), sent.size()), sent.size());
  EXPECT_EQ(hexBytes(readAll(*port, sent.size())), hexBytes(sent));
  EXPECT_NE(dev.output("68 65 6C 6C 6F 00 FF 0D 0A").find("68 65 6C 6C 6F 00 FF 0D 0A"),
            std::string::npos)
      << dev.output();

  EXPECT_EQ(dev.stop(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ + "/COM7")));
}

TEST_F(PortVdev, NoEchoSendsNothingBack) {
  VirtualDevice dev({"--name=COM8", "--folder=" + folder_, "--no-echo"});
  ASSERT_TRUE(waitForLink("COM8")) << dev.output();
  auto port = PortStream::open("COM8");
  ConfigurePort(*port, 9600);
  ASSERT_EQ(port->Write("abc", 3), 3u);
  port->setTimeouts({25, 0, 300, 25, 30});
  char b[3];
  EXPECT_EQ(port->Read(b, 3), 0u);
  EXPECT_EQ(dev.stop(), 0);
}

TEST_F(PortVdev, TheLineOutlivesEachRunOfTheProgram) {
  VirtualDevice dev({"--name", "COM9", "--folder", folder_});
  ASSERT_TRUE(waitForLink("COM9"));
  const std::string link = folder_ + "/COM9";
  // The test looks at the terminal only between runs: while it has it open, it would be another
  // program holding the port.
  auto exclusiveNow = [&] {
    const int probe = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int exclusive = -1;
    if (probe >= 0) {
      ioctl(probe, TIOCGEXCL, &exclusive);
      close(probe);
    }
    return exclusive;
  };

  for (int run = 0; run < 2; ++run) {
    // A program that ends without closing the port, as one killed outright does.
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      try {
        auto port = PortStream::open("COM9");
        ConfigurePort(*port, 9600);
        port->Write("x", 1);
        port->setTimeouts({25, 0, 2000, 25, 30});
        char b = 0;
        _exit(port->Read(&b, 1) == 1 && b == 'x' ? 0 : 1);
      } catch (...) {
        _exit(2);
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "run " << run;

    // The exclusive mode it left on the terminal is cleared by the device, so the next run of
    // an ordinary user can open the port again.
    int exclusive = 1;
    sleepUntil([&] { return (exclusive = exclusiveNow()) == 0; }, 3s);
    EXPECT_EQ(exclusive, 0) << "run " << run;
  }

  // While the program holds the port, the mode stays.
  auto port = PortStream::open("COM9");
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(exclusiveNow(), 1);
}

TEST_F(PortVdev, UnplugsAndPlugsBackInOnSignals) {
  VirtualDevice dev({"--name", "COM9", "--folder", folder_, "--banner", "hello"});
  ASSERT_TRUE(waitForLink("COM9"));
  auto port = PortStream::open("COM9");
  ConfigurePort(*port, 9600);

  dev.signal(SIGUSR1);
  EXPECT_NE(dev.output("unplugged").find("unplugged"), std::string::npos);
  EXPECT_EQ(port->wait(true), PortEvent::Gone);
  EXPECT_FALSE(port->present());
  // The link goes with the terminal, as a USB adapter's node does.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ + "/COM9")));

  dev.signal(SIGUSR2);
  EXPECT_EQ(port->wait(true), PortEvent::Back);
  EXPECT_TRUE(port->present());
  // What a board says when it comes up arrives, and the echo works on the new terminal.
  EXPECT_EQ(readAll(*port, 7), "hello\r\n");
  ASSERT_EQ(port->Write("ping", 4), 4u);
  EXPECT_EQ(readAll(*port, 4), "ping");
  EXPECT_EQ(dev.stop(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ + "/COM9")));
}

TEST_F(PortVdev, LeavesOtherEntriesAloneAndReplacesStaleLinks) {
  std::ofstream(folder_ + "/COM5") << "mine";
  VirtualDevice taken({"--name", "COM5", "--folder", folder_});
  EXPECT_EQ(taken.exitCode(), 1);
  std::ifstream in(folder_ + "/COM5");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "mine");

  fs::create_symlink("/dev/pts/987654", folder_ + "/COM6");
  VirtualDevice dev({"--name", "COM6", "--folder", folder_});
  ASSERT_TRUE(waitForLink("COM6"));
  EXPECT_NE(fs::read_symlink(folder_ + "/COM6"), "/dev/pts/987654");
  EXPECT_EQ(dev.stop(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ + "/COM6")));
}

TEST_F(PortVdev, FindsTheDefaultFolderLikeThePort) {
  // $PORTTOOL_PORTS, already pointing at the temporary folder, is the default.
  VirtualDevice dev({"--name", "COM4"});
  ASSERT_TRUE(waitForLink("COM4")) << dev.output();
  EXPECT_NO_THROW(PortStream::open("COM4"));
  EXPECT_EQ(dev.stop(), 0);
}

TEST_F(PortVdev, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--name"}, {"--name", "7"}, {"--name", "COM"}, {"--name", "COM1/x"}, {"--bogus"},
  };
  for (const auto& args : cases) {
    VirtualDevice dev(args);
    EXPECT_EQ(dev.exitCode(), 2) << (args.empty() ? "(none)" : args.back());
  }
  EXPECT_TRUE(fs::is_empty(folder_));
}

}  // namespace
}  // namespace porttool::port
