// A kill -9 of the window at random moments during a flood: the recording always holds at least
// everything the log had shown, and its export is the log's text up to that point.
#include "capture/capture_export.h"
#include "capture/capture_reader.h"
#include "support/bytes.h"
#include "support/raw_pty.h"
#include "support/sanitizers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

namespace porttool::testing {
namespace {

using namespace std::chrono_literals;

struct KillRun {
  std::string sent;   // what the device wrote
  std::string shown;  // the log's text the window had told of
  std::string captures;
};

void runAndKill(KillRun& run, std::mt19937& random, const QTemporaryDir& folder, int index) {
  RawPty pty = openRawPty({.nonBlockingMaster = true});
  const std::string ports = folder.filePath("ports" + QString::number(index)).toStdString();
  std::filesystem::create_directories(ports);
  std::filesystem::create_symlink(pty.slavePath, ports + "/COM3");
  run.captures = folder.filePath("captures" + QString::number(index)).toStdString();
  const std::string exe = folder.filePath("porttool").toStdString();

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("PORTTOOL_PORTS", ports.c_str(), 1);
    ::setenv("PORTTOOL_CAPTURE", run.captures.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // no session bus started for it
    ::execl(PORTTOOL_KILL_CHILD, PORTTOOL_KILL_CHILD, exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // Until told: a helper the window's libraries started may hold the pipe's other end on.
  std::atomic<bool> drained{false};
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) {
        if (drained) return;
        continue;
      }
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) return;
      run.shown.append(buf, static_cast<std::size_t>(n));
    }
  });
  // The window opens and purges the line; the device starts once it reads.
  std::this_thread::sleep_for(700ms);
  std::atomic<bool> stop{false};
  // Drawn here: the generator is this thread's, and it draws the moment of the kill below.
  const std::mt19937::result_type seed = random();
  std::thread device([&, seed] {
    std::mt19937 bytes(seed);
    while (!stop) {
      std::string chunk(1 + bytes() % 8192, '\0');
      for (char& c : chunk) c = static_cast<char>(bytes() % 96 + 32);  // printable: one char each
      if (bytes() % 7 == 0) chunk.back() = '\r';
      std::size_t at = 0;
      while (at < chunk.size() && !stop) {
        const ssize_t n = ::write(pty.master, chunk.data() + at, chunk.size() - at);
        if (n > 0) {
          at += static_cast<std::size_t>(n);
        } else {
          pollfd p{pty.master, POLLOUT, 0};
          ::poll(&p, 1, 20);
        }
      }
      run.sent.append(chunk, 0, at);
      if (bytes() % 3 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 700));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  stop = true;
  device.join();
  drained = true;
  reader.join();
  ::close(out[0]);
  ::close(pty.master);
  ::close(pty.slave);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(CaptureKill, AKilledWindowLosesNothingItHadShown) {
  if (kThreadSanitizer)
    GTEST_SKIP() << "the thread sanitizer can hang a child forked from threads before its exec";
  QTemporaryDir folder;
  std::mt19937 random(20270102);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    KillRun run;
    runAndKill(run, random, folder, i);
    const std::vector<capture::Recording> all = capture::readRecordings(run.captures);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].ended);  // cut short, and read the same
    std::string recorded;
    capture::forEachChunk(all[0],
                          [&](const capture::Part::Line&, std::string_view b) { recorded += b; });
    ASSERT_LE(recorded.size(), run.sent.size());
    EXPECT_TRUE(recorded == run.sent.substr(0, recorded.size())) << "recorded bytes differ";
    std::string exported;
    capture::exportText(all[0], {}, [&](std::string_view p) { exported += p; });
    EXPECT_GT(run.shown.size(), 0u);
    ASSERT_GE(exported.size(), run.shown.size()) << "the window showed more than was recorded";
    EXPECT_TRUE(exported.compare(0, run.shown.size(), run.shown) == 0)
        << "the export differs from what the log showed";
  }
}

}  // namespace
}  // namespace porttool::testing
