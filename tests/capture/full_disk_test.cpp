#include "capture/capture_reader.h"
#include "capture/recorder.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace porttool::capture {
namespace {

using testing::TempFolder;

// In a child of its own, as the limit is the whole process's: files may grow to 4 KiB only
// (prlimit --fsize does the same to the program), then the limit goes and writes succeed again.
// Exit status: 0 when the recorder said so once, stopped, and resumed by itself.
int recordUnderAFileSizeLimit(const std::string& folder, std::string& sentOut) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit small{4096, limit.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::vector<std::string> messages;
    std::int64_t fakeMono = 1'000'000;
    RecorderOptions o;
    o.folder = folder;
    o.port = "COM3";
    o.keepTotal = std::uint64_t{1} << 40;
    o.clock = [&] {
      Stamp s = systemNow();
      s.monoUs = fakeMono;
      return s;
    };
    o.failed = [&](const std::string& m) { messages.push_back(m); };
    int status = 0;
    {
      Recorder recorder(o);
      const std::string chunk(1000, 'z');
      for (int i = 0; i < 10; ++i) {
        recorder.received(chunk.data(), chunk.size(), false);
        fakeMono += 1000;
      }
      if (messages.size() != 1) status |= 1;
      if (messages.empty() || messages[0].find("Cannot write file " + folder + "/") != 0 ||
          messages[0].find(".bytes: File too large") == std::string::npos)
        status |= 2;
      if (recorder.recording()) status |= 4;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      fakeMono += 2'000'000;  // past the retry gap
      recorder.received("back", 4, false);
      if (!recorder.recording()) status |= 8;
      if (messages.size() != 1) status |= 16;
    }
    ::_exit(status);
  }
  ::close(pipeFds[1]);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  sentOut = std::string(4096, 'z') + "back";
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Recorder, AFullDiskStopsRecordingOnceAndItResumesByItselfInANewPart) {
  TempFolder folder;
  std::string expected;
  EXPECT_EQ(recordUnderAFileSizeLimit((folder / "c").string(), expected), 0);
  const std::vector<Recording> all = readRecordings((folder / "c").string());
  ASSERT_EQ(all.size(), 1u);
  const Recording& r = all[0];
  ASSERT_EQ(r.parts.size(), 2u);
  // What fitted before the limit stays, every byte of it, and the times say what they could.
  std::string bytes;
  forEachChunk(r, [&](const Part::Line&, std::string_view b) { bytes += b; });
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "back");
  EXPECT_EQ(r.parts[0].size + r.parts[1].size, bytes.size());
  EXPECT_LE(r.parts[0].size, 4096u);
  EXPECT_NE(testing::readFile(r.parts[1].base + ".times").find(" capture resumed\n"),
            std::string::npos);
  EXPECT_TRUE(r.ended);
}

}  // namespace
}  // namespace porttool::capture
