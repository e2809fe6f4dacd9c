// The window under an address-space limit (prlimit --as) far below a flood's size: it never
// ends by itself; once memory runs out one box says so, the log keeps what it had and saves it.
#include "support/raw_pty.h"
#include "support/sanitizers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace porttool::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
  std::string said;

  // Its lines so far, waiting up to `wait` for one that starts with `what`.
  bool waitFor(const std::string& what, std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    for (;;) {
      if (said.find("\n" + what) != std::string::npos || said.rfind(what, 0) == 0) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return false;
      said.append(buf, static_cast<std::size_t>(n));
    }
  }
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> found;
    std::istringstream s(said);
    for (std::string line; std::getline(s, line);)
      if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    return found;
  }
  void tell(const std::string& command) const {
    const std::string line = command + "\n";
    EXPECT_EQ(::write(in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
};

// Starts the window through prlimit with `limit` bytes of address space.
Child start(const std::string& limit, const std::string& ports, const std::string& captures,
            const std::string& exe, const std::string& saved) {
  int toChild[2], fromChild[2];
  EXPECT_EQ(::pipe(toChild), 0);
  EXPECT_EQ(::pipe(fromChild), 0);
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    for (const int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
    ::setenv("PORTTOOL_PORTS", ports.c_str(), 1);
    ::setenv("PORTTOOL_CAPTURE", captures.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    const std::string as = "--as=" + limit;
    ::execlp("prlimit", "prlimit", as.c_str(), PORTTOOL_MEMORY_CHILD, exe.c_str(), saved.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  c.in = toChild[1];
  c.out = fromChild[0];
  return c;
}

// The address space the window takes once it is up, in bytes.
std::uint64_t addressSpaceOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Whether the saved text is items "b," of a prefix of `sent`, 30 a line, lines ending CR LF,
// behind the start-up's line break; how many items it holds in `items`.
bool savedIsAPrefix(const std::string& saved, const std::string& sent, std::size_t& items) {
  items = 0;
  std::size_t at = 0, inLine = 0;
  while (at + 1 < saved.size()) {
    if (inLine == 30 || (saved[at] == '\r' && saved[at + 1] == '\n')) {
      if (saved[at] != '\r' || saved[at + 1] != '\n') return false;
      at += 2;
      if (at == saved.size()) return true;  // the start-up's line break ends the text
      if (inLine != 30) return false;
      inLine = 0;
      continue;
    }
    if (items >= sent.size() || saved[at] != sent[items] || saved[at + 1] != ',') return false;
    at += 2;
    ++items;
    ++inLine;
  }
  return false;
}

TEST(MemoryLimit, RunningOutOfAddressSpaceEndsNothing) {
  if (kThreadSanitizer || kAddressSanitizer)
    GTEST_SKIP() << "a sanitizer reserves more address space than any limit would leave";
  // A window that ended would end the test on its first word to it.
  std::signal(SIGPIPE, SIG_IGN);
  QTemporaryDir folder;
  const std::string exe = folder.filePath("porttool").toStdString();
  // Measured once without a limit: what the window takes to start.
  std::uint64_t base = 0;
  {
    const std::string ports = folder.filePath("ports-measure").toStdString();
    std::filesystem::create_directories(ports);
    RawPty pty = openRawPty();
    std::filesystem::create_symlink(pty.slavePath, ports + "/COM3");
    Child c = start("unlimited", ports, folder.filePath("c-measure").toStdString(), exe,
                    folder.filePath("s").toStdString());
    ASSERT_TRUE(c.waitFor("ready", 20s));
    std::this_thread::sleep_for(300ms);
    base = addressSpaceOf(c.pid);
    c.tell("quit");
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    ::close(c.in);
    ::close(c.out);
    ::close(pty.master);
    ::close(pty.slave);
  }
  ASSERT_GT(base, 0u);
  std::mt19937 random(20270102);
  // Room for a flood of some tens to a few hundred MiB above what start-up took; the device would
  // send a GiB.
  const std::uint64_t rooms[] = {64u << 20, 160u << 20, 320u << 20};
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string n = std::to_string(run);
    const std::string ports = folder.filePath(QString::fromStdString("ports" + n)).toStdString();
    std::filesystem::create_directories(ports);
    RawPty pty = openRawPty({.nonBlockingMaster = true});
    std::filesystem::create_symlink(pty.slavePath, ports + "/COM3");
    const std::string saved = folder.filePath(QString::fromStdString("saved" + n)).toStdString();
    Child c =
        start(std::to_string(base + rooms[run]), ports,
              folder.filePath(QString::fromStdString("captures" + n)).toStdString(), exe, saved);
    ASSERT_TRUE(c.waitFor("ready", 20s)) << c.said;
    // The flood, until the window takes no more (the line's buffer stays full) or a GiB went.
    std::string sent;
    int status = 0;
    bool ended = false;
    auto lastWrite = Clock::now();
    std::string block(1 << 16, '\0');
    while (sent.size() < (std::size_t{1} << 30) && Clock::now() - lastWrite < 3s) {
      if (sent.size() % block.size() == 0)
        for (char& ch : block) ch = static_cast<char>(random() % 94 + 33);
      const std::size_t from = sent.size() % block.size();
      const ssize_t w = ::write(pty.master, block.data() + from, block.size() - from);
      if (w > 0) {
        sent.append(block, from, static_cast<std::size_t>(w));
        lastWrite = Clock::now();
      } else {
        pollfd p{pty.master, POLLOUT, 0};
        ::poll(&p, 1, 50);
      }
      if (::waitpid(c.pid, &status, WNOHANG) == c.pid) {
        ended = true;
        break;
      }
    }
    c.waitFor("box: ", 5s);
    c.tell("save");
    EXPECT_TRUE(c.waitFor("saved", 60s)) << c.said;
    c.tell("quit");
    EXPECT_TRUE(c.waitFor("log ", 10s)) << c.said;
    if (!ended) ::waitpid(c.pid, &status, 0);
    ::close(c.in);
    ::close(c.out);
    ::close(pty.master);
    ::close(pty.slave);
    EXPECT_FALSE(ended) << "the window ended during the flood";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << "; it said: " << c.said.substr(0, 2000);
    // One box, in the system's words, once memory ran out; none while the flood still fitted.
    const std::vector<std::string> boxes = c.lines("box: ");
    EXPECT_LE(boxes.size(), 1u) << c.said.substr(0, 2000);
    if (sent.size() >= (std::size_t{1} << 30)) continue;
    ASSERT_EQ(boxes.size(), 1u) << c.said.substr(0, 2000);
    EXPECT_EQ(boxes[0], std::string(std::strerror(ENOMEM)) + ".");
    std::ifstream in(saved, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t items = 0;
    EXPECT_TRUE(savedIsAPrefix(text, sent, items)) << "saved " << text.size() << " bytes";
    EXPECT_GT(items, std::size_t{16} << 20) << "the log held less than it had room for";
  }
}

}  // namespace
}  // namespace porttool::testing
