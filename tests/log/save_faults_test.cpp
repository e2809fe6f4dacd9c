// A save that fails part way, on a real file system: past the file-size limit, on a full disk, or
// killed at a random moment. Each runs in a child process, so the limit, the mount and the kill
// touch nothing of the test's own. The target ends as it was before the save or as the whole new
// log, never a prefix, and no temporary file stays beside it.
#include "log/log_saver.h"
#include "log/receive_log.h"

#include "support/files.h"
#include "support/log_files.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

namespace porttool::log {
namespace {

namespace fs = std::filesystem;
using porttool::testing::readFile;
using porttool::testing::saveLog;
using porttool::testing::TempFolder;
using porttool::testing::writeFile;

constexpr char kOld[] = "41,42,43,\r\n";

// A log of about `megabytes` MiB of HEX items, so that its text is the save's.
void fill(ReceiveLog& log, std::size_t megabytes) {
  log.SetText("");
  std::vector<LogItem> items(megabytes * 1024 * 1024 / 3);
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = {static_cast<std::uint8_t>(i), true};
  log.AppendToLog(items);
}

// Saves as the window does, through the saver, and gives the box's text ("" when it went well).
std::string saveAsTheWindowDoes(const ReceiveLog& log, const std::string& target) {
  LogSaver saver(nullptr);
  saver.save(target, log.snapshot());
  saver.finish();
  const auto ended = saver.takeEnded();
  return ended.size() == 1 ? ended[0].error : "ended " + std::to_string(ended.size()) + " times";
}

// Runs `body` in a child and gives what it wrote to `report`, or why the child ended badly.
template <typename Body>
std::string inChild(const fs::path& report, Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::string said;
    try {
      said = body();
    } catch (const std::exception& e) {
      said = std::string("threw ") + e.what();
    }
    std::ofstream(report) << said;
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "child ended by signal " + std::to_string(WTERMSIG(status));
  return readFile(report);
}

// A private mount namespace with a tmpfs of `bytes` at `where`, for this process alone; false
// where the system allows none.
bool mountSmallDisk(const fs::path& where, std::size_t bytes) {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(bytes);
  return ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// What the target holds: "old", "new", "absent" or the size of anything else; then the
// folder's other entries.
std::string stateOf(const fs::path& folder, const fs::path& target, const std::string& text) {
  std::string state;
  if (!fs::exists(target)) {
    state = "absent";
  } else {
    const std::string now = readFile(target);
    state = now == kOld ? "old" : now == text ? "new" : std::to_string(now.size()) + " bytes";
  }
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path() != target) state += ", left " + entry.path().filename().string();
  return state;
}

class SaveFaults : public ::testing::Test {
 protected:
  TempFolder scratch;
  ReceiveLog log;
};

TEST_F(SaveFaults, AFailedSaveLeavesTheOldFileOrNoneAndSaysSo) {
  fill(log, 4);
  const std::string text = log.bytes();
  const fs::path folder = scratch / "disk";
  const fs::path target = folder / "log.txt";
  const std::string name = target.string();
  const struct {
    const char* fault;
    bool existing;
    std::string box;
    std::string state;
  } cases[] = {
      {"file-size limit", false, "Stream write error: " + name + " was not created", "absent"},
      {"file-size limit", true, "Stream write error: " + name + " is as it was before the save",
       "old"},
      {"full disk", false, "Stream write error: " + name + " was not created", "absent"},
      {"full disk", true, "Stream write error: " + name + " is as it was before the save", "old"},
  };
  for (const auto& c : cases) {
    const std::string fault = c.fault;
    const std::string said = inChild(scratch / "report", [&]() -> std::string {
      fs::create_directory(folder);
      if (fault == "full disk") {
        if (!mountSmallDisk(folder, 1024 * 1024)) return "skip: no tmpfs can be mounted here";
      } else {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1024 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (c.existing) writeFile(target, kOld);
      const std::string box = saveAsTheWindowDoes(log, name);
      return box + "\n" + stateOf(folder, target, text);
    });
    fs::remove_all(folder);
    if (said.starts_with("skip: ")) {
      std::printf("%s: %s\n", c.fault, said.c_str());
      continue;
    }
    EXPECT_EQ(said, c.box + "\n" + c.state) << c.fault << (c.existing ? ", over a log" : ", new");
  }
}

TEST_F(SaveFaults, AKillAtAnyMomentLeavesTheOldFileOrTheWholeNewOne) {
  fill(log, 16);
  const std::string text = log.bytes();
  const fs::path folder = scratch / "kills";
  const fs::path target = folder / "log.txt";
  // How long one save takes here, so that the kills fall all over it.
  fs::create_directory(folder);
  const auto start = std::chrono::steady_clock::now();
  saveLog(log, target.string());
  const auto took = std::chrono::steady_clock::now() - start;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(took).count() * 3 / 2);
  for (const bool existing : {false, true}) {
    int cut = 0;
    for (int kill = 0; kill < 15; ++kill) {
      fs::remove_all(folder);
      fs::create_directory(folder);
      if (existing) writeFile(target, kOld);
      const pid_t child = ::fork();
      if (child == 0) {
        saveLog(log, target.string());
        ::_exit(0);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      if (WIFSIGNALED(status)) ++cut;
      const std::string state = stateOf(folder, target, text);
      const std::string before = existing ? "old" : "absent";
      // A kill in the moment between naming the new file and renaming it can leave its name; the
      // next save of the file clears it away.
      if (state.find(", left ") != std::string::npos) {
        const std::string content = state.substr(0, state.find(','));
        EXPECT_TRUE(content == before || content == "new") << state;
        saveLog(log, target.string());
        EXPECT_EQ(stateOf(folder, target, text), "new");
      } else {
        EXPECT_TRUE(state == before || state == "new") << state << " after kill " << kill;
      }
    }
    std::printf("%s: %d of 15 saves cut by the kill\n", existing ? "over a log" : "new name", cut);
  }
}

}  // namespace
}  // namespace porttool::log
