#include "capture/capture_export.h"
#include "capture/capture_reader.h"
#include "capture/recorder.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace porttool::capture {
namespace {

using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

std::string allBytes(const Recording& r) {
  std::string out;
  forEachChunk(r, [&](const Part::Line&, std::string_view b) { out += b; });
  return out;
}

// A recording as a kill leaves it: no end line.
std::string recordCut(const TempFolder& folder, const std::string& bytes) {
  RecorderOptions o;
  o.folder = (folder / "c").string();
  o.port = "COM1";
  o.keepTotal = std::uint64_t{1} << 40;
  std::string base;
  {
    Recorder recorder(o);
    for (std::size_t at = 0; at < bytes.size(); at += 10)
      recorder.received(bytes.data() + at, std::min<std::size_t>(10, bytes.size() - at), false);
    base = recorder.partPath();
  }
  // Take the end line off again, as if the program had never come to write it.
  std::string times = readFile(base + ".times");
  times.erase(times.rfind('\n', times.size() - 2) + 1);
  writeFile(base + ".times", times);
  return base;
}

TEST(CaptureReader, ReadsATornTailWholeAndMisreadsNothing) {
  const std::string sent = "0123456789abcdefghijKLMNOPQRSTuvwxyz!\"#$%&'()*+,-./:;<=>?@[]";
  TempFolder folder;
  const std::string base = recordCut(folder, sent);
  const std::string times = readFile(base + ".times");
  // Cut the times file at every place inside its last rx line, and the bytes file longer than
  // it says (bytes written, their line not yet): every byte is read back, in order, once.
  const std::size_t lastLine = times.rfind('\n', times.size() - 2) + 1;
  for (std::size_t cut = lastLine; cut < times.size(); ++cut) {
    writeFile(base + ".times", times.substr(0, cut));
    writeFile(base + ".bytes", sent + "tail");
    const std::vector<Recording> all = readRecordings((folder / "c").string());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].ended);
    EXPECT_EQ(allBytes(all[0]), sent + "tail") << cut;
    const Part& part = all[0].parts.at(0);
    ASSERT_FALSE(part.lines.empty());
    EXPECT_FALSE(part.lines.back().timed);  // what no line names yet
    std::uint64_t next = 0;
    for (const Part::Line& l : part.lines) {
      if (!l.received) continue;
      EXPECT_EQ(l.offset, next);
      next += l.length;
    }
    EXPECT_EQ(next, sent.size() + 4);
  }
  // A times file that names bytes a power cut took from the bytes file: cut to what is there.
  writeFile(base + ".times", times);
  writeFile(base + ".bytes", sent.substr(0, 25));
  EXPECT_EQ(allBytes(readRecordings((folder / "c").string()).at(0)), sent.substr(0, 25));
  // Neither file there (a part whose times file never came): nothing read, nothing thrown.
  std::filesystem::remove(base + ".bytes");
  EXPECT_EQ(allBytes(readRecordings((folder / "c").string()).at(0)), "");
}

#ifdef PORTTOOL_CAPTURE_TOOL
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(CaptureTool, ListsExportsAndGivesTheRawBytesOfACutRecording) {
  TempFolder folder;
  std::string sent;
  for (int i = 0; i < 256; ++i) sent += static_cast<char>(i);
  const std::string base = recordCut(folder, sent);
  writeFile(base + ".bytes", sent + "more");  // bytes the times file does not name yet
  const std::string tool =
      std::string(PORTTOOL_CAPTURE_TOOL) + " -d '" + (folder / "c").string() + "' ";
  const std::string name = std::filesystem::path(base).filename().string();

  const std::string list = run(tool + "list");
  EXPECT_EQ(list.find(name + "  port COM1  start "), 0u) << list;
  EXPECT_NE(list.find("  end cut short  260 bytes  1 part\n"), std::string::npos) << list;

  EXPECT_EQ(run(tool + "raw"), sent + "more");
  EXPECT_EQ(run(tool + "raw " + name), sent + "more");
  EXPECT_EQ(run(tool + "raw --from 2000-01-01T00:00:00Z --to 2000-01-02T00:00:00Z"), "");

  const Recording r = readRecordings((folder / "c").string()).at(0);
  std::string hex;
  exportText(r, {ExportOptions::Format::Hex, false}, [&](std::string_view p) { hex += p; });
  EXPECT_EQ(run(tool + "export --hex"), hex);
  EXPECT_EQ(hex.substr(0, 60 + 2),
            "00,01,02,03,04,05,06,07,08,09,0A,0B,0C,0D,0E,0F,10,11,12,13,\r\n");
  std::string chars;
  exportText(r, {}, [&](std::string_view p) { chars += p; });
  EXPECT_EQ(run(tool + "export"), chars);
  EXPECT_NE(run(tool + "export --times").find("Z "), std::string::npos);
  EXPECT_EQ(run(tool + "export nosuch 2>&1"),
            "porttool-capture: no recording nosuch in " + (folder / "c").string() + "\n");
}
#endif

}  // namespace
}  // namespace porttool::capture
