/*
 * Feeds bytes and events to a Recorder, then reads the capture folder back and compares bytes,
 * times, part names and exported text with what was sent. Time comes from a clock the test moves
 * by hand, so names and stamps can be compared exactly. In most of the recording tests the
 * Recorder lives in an inner block, because the "capture ended" line is written when it goes away
 * and the reading comes after that. The last two tests need no recorder: they check how the
 * capture folder is chosen and that a times line parses back to what was written.
 */
#include "capture/recorder.h"
#include "base/error.h"
#include "capture/capture_export.h"
#include "capture/capture_folder.h"
#include "capture/capture_reader.h"
#include "capture/times_format.h"
#include "log/receive_log.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace porttool::capture {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempFolder;

// A clock the test moves: 2027-01-02T14:40:07Z, local offset +01:00, at first.
struct TestClock {
  // In order: real time in microseconds since 1970, monotonic time in microseconds, and the local
  // offset in minutes. The times file shows the last two as 5.000000 and +01:00.
  Stamp now{1798900807'000000, 5'000'000, 60};
  // The function refers to this object and reads the stamp anew at each call, so later moves are
  // seen. The TestClock must therefore outlive the recorder and stay where it is, which is why
  // tests declare it first.
  Clock clock() {
    return [this] { return now; };
  }
  // Moves real and monotonic time by the same amount, as time passing does. A test that wants a
  // clock step has to change the two fields apart from each other.
  void advance(std::int64_t us) {
    now.realUs += us;
    now.monoUs += us;
  }
};

// The options still refer to the test's clock through the function they hold. The total limit is
// 2^40 bytes, far above what a test writes, so nothing is removed unless a test lowers it.
RecorderOptions optionsIn(const TempFolder& folder, TestClock& clock) {
  RecorderOptions o;
  o.folder = (folder / "captures").string();
  o.port = "COM7";
  o.clock = clock.clock();
  o.keepTotal = std::uint64_t{1} << 40;
  return o;
}

// Joins the chunks in the order the reader hands them out, across part borders, so a comparison
// with the sent bytes also checks the order of the parts.
std::string allBytes(const Recording& r) {
  std::string out;
  forEachChunk(r, [&](const Part::Line&, std::string_view b) { out += b; });
  return out;
}

TEST(Recorder, KeepsEveryByteAndItsTimeInOrder) {
  TempFolder folder;
  TestClock clock;
  std::string sent;
  // A fixed seed gives the same chunks in each run, so a failure can be repeated.
  std::mt19937 random(7);
  {
    Recorder recorder(optionsIn(folder, clock));
    // Every byte value, in chunks of every size from one byte to a pty's fill.
    for (int round = 0; round < 200; ++round) {
      // Rounds 0, 10, 20 and so on may draw up to 4096 bytes, the others up to 40; adding 1 keeps
      // a chunk from being empty.
      const std::size_t n = 1 + random() % (round % 10 == 0 ? 4096 : 40);
      std::string chunk;
      for (std::size_t i = 0; i < n; ++i) chunk += static_cast<char>(random() & 0xFF);
      recorder.received(chunk.data(), chunk.size(), round % 3 == 0);
      sent += chunk;
      clock.advance(1234);
    }
  }
  const std::vector<Recording> all = readRecordings((folder / "captures").string());
  ASSERT_EQ(all.size(), 1u);
  const Recording& r = all[0];
  // The name is in local time: 14:40:07Z with an offset of 60 minutes gives 15-40-07.
  EXPECT_EQ(r.name, "2027-01-02T15-40-07_COM7");
  EXPECT_EQ(r.port, "COM7");
  EXPECT_TRUE(r.ended);
  ASSERT_EQ(r.parts.size(), 1u);
  // The bytes file is exactly what came; the times lines cover it end to end, in order.
  EXPECT_EQ(readFile(r.parts[0].base + ".bytes"), sent);
  // The offset at which the next received line must begin. Adding up the lengths shows a gap or an
  // overlap at the line where it occurs, and the total checked after the loop shows a missing
  // tail.
  std::uint64_t next = 0;
  std::int64_t lastMono = 0;
  int round = 0;
  for (const Part::Line& line : r.parts[0].lines) {
    // Checked before event lines are skipped, so those must keep the monotonic order too.
    EXPECT_GE(line.stamp.monoUs, lastMono);
    lastMono = line.stamp.monoUs;
    if (!line.received) continue;
    EXPECT_TRUE(line.timed);
    EXPECT_EQ(line.offset, next);
    EXPECT_EQ(line.hex, round % 3 == 0);
    EXPECT_EQ(line.stamp.realUs, 1798900807'000000 + round * 1234);
    EXPECT_EQ(line.stamp.offsetMinutes, 60);
    next += line.length;
    ++round;
  }
  EXPECT_EQ(next, sent.size());
  EXPECT_EQ(round, 200);
  const std::string times = readFile(r.parts[0].base + ".times");
  EXPECT_EQ(times.find("# porttool capture 1\n"), 0u);
  EXPECT_NE(times.find("2027-01-02T14:40:07.000000Z +01:00 5.000000 capture started\n"),
            std::string::npos);
  EXPECT_NE(times.find("2027-01-02T14:40:07.000000Z +01:00 5.000000 rx 0 "), std::string::npos);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat((folder / "captures").c_str(), &st), 0);
  // Captured traffic is for its owner alone: no group or other bits on the folder, nor on the
  // files below. The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* ext : {".bytes", ".times"}) {
    ASSERT_EQ(::stat((r.parts[0].base + ext).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << ext;
  }
#endif
}

// Flushes go by the flush gap; a burst of bytes, the line that names them included, costs one.
TEST(Recorder, ABurstCostsOneFlush) {
  TempFolder folder;
  TestClock clock;
  RecorderOptions options = optionsIn(folder, clock);
  options.flushGap = std::chrono::milliseconds(20);
  Recorder recorder(options);
  // Waits in real time, as the test clock stands still here. It polls for up to 500 times 10 ms,
  // then sleeps ten gaps of 20 ms, so a flush too many is already in the count it returns.
  const auto settled = [&](std::uint64_t atLeast) {
    for (int i = 0; i < 500 && recorder.flushes() < atLeast; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Then ten gaps more, in which nothing else may come.
    std::this_thread::sleep_for(10 * options.flushGap);
    return recorder.flushes();
  };
  // The recording's own first line.
  const std::uint64_t before = settled(1);
  // The count so far is only a baseline; what matters is that each step after it adds exactly one.
  ASSERT_GE(before, 1u);
  recorder.received("burst", 5, false);
  EXPECT_EQ(settled(before + 1), before + 1);
  // An event without bytes has to reach the file as well, at the cost of one flush.
  recorder.reception(false);
  EXPECT_EQ(settled(before + 2), before + 2);
}

TEST(Recorder, WritesEachEventOnceInOrderWithItsTime) {
  TempFolder folder;
  TestClock clock;
  {
    Recorder recorder(optionsIn(folder, clock));
    // Events go in through the interface and bytes through the recorder itself, yet both must end
    // up in one ordered list.
    CaptureEvents& events = recorder;
    events.portOpened("COM7", "/dev/ttyUSB0", 115200, "8N1");
    clock.advance(10);
    recorder.received("ab", 2, false);
    clock.advance(10);
    events.reception(true);
    clock.advance(10);
    // The length is given because the text holds a zero byte, which would otherwise end it after
    // "hi". The four bytes 68 69 00 FF are recorded as a count and hex digits.
    events.sent(std::string("hi\0\xFF", 4));
    clock.advance(10);
    events.modemLine("dtr", true);
    events.modemLine("rts", false);
    clock.advance(10);
    events.deviceGone();
    clock.advance(10);
    events.deviceBack();
    events.reception(false);
  }
  const Recording r = readRecordings((folder / "captures").string()).at(0);
  std::vector<std::string> seen;
  std::int64_t last = 0;
  for (const Part::Line& line : r.parts.at(0).lines) {
    // Equal times are allowed: dtr and rts are reported without moving the clock between them, so
    // only the order of the calls tells them apart.
    EXPECT_GE(line.stamp.realUs, last);
    last = line.stamp.realUs;
    seen.push_back(line.received ? "rx " + std::to_string(line.length) : line.event);
  }
  // The first and last entries come from the recorder's own start and end, not from a call in this
  // test.
  const std::vector<std::string> expected = {"capture started",
                                             "opened COM7 /dev/ttyUSB0 115200 8N1",
                                             "rx 2",
                                             "reception on",
                                             "sent 4 686900FF",
                                             "dtr on",
                                             "rts off",
                                             "gone",
                                             "back",
                                             "reception off",
                                             "capture ended"};
  EXPECT_EQ(seen, expected);
}

TEST(Recorder, NamesAClockStepAndKeepsTheBytesInOrder) {
  TempFolder folder;
  TestClock clock;
  {
    Recorder recorder(optionsIn(folder, clock));
    recorder.received("1", 1, false);
    // Real time goes back 3600 s while monotonic time goes on by 10 microseconds. The step is the
    // difference between the two moves, -3600 s less 0.000010 s, hence the -3600.000010 expected
    // below.
    clock.now.realUs -= 3600'000000;  // the real-time clock set back an hour
    clock.now.monoUs += 10;
    recorder.received("2", 1, false);
  }
  const Recording r = readRecordings((folder / "captures").string()).at(0);
  EXPECT_EQ(allBytes(r), "12");
  const std::string times = readFile(r.parts.at(0).base + ".times");
  EXPECT_NE(times.find(" clock step -3600.000010\n"), std::string::npos) << times;
}

TEST(Recorder, RollsOverAtTheSizeLimitAndAtLocalMidnight) {
  TempFolder folder;
  TestClock clock;
  // In UTC this is 22:59:58, and after the 3 s advance 23:00:01 on the same date. Only the local
  // date changes, so a roll-over that went by UTC would fail here.
  clock.now.realUs = 1798930800'000000 - 2'000000;  // 2027-01-02T23:59:58 local (+01:00)
  std::string sent;
  {
    RecorderOptions o = optionsIn(folder, clock);
    o.partLimit = 1000;
    Recorder recorder(o);
    for (int i = 0; i < 25; ++i) {
      // A letter of its own for each chunk, from a to y, so a swapped or repeated chunk shows in
      // the comparison.
      const std::string chunk(100, static_cast<char>('a' + i));
      recorder.received(chunk.data(), chunk.size(), false);
      sent += chunk;
      if (i == 4) clock.advance(3'000000);  // past midnight
    }
  }
  const std::vector<Recording> all = readRecordings((folder / "captures").string());
  ASSERT_EQ(all.size(), 1u);
  const Recording& r = all[0];
  EXPECT_EQ(r.name, "2027-01-02T23-59-58_COM7");
  // Five chunks before midnight; then ten, ten (the size limit).
  ASSERT_EQ(r.parts.size(), 3u);
  // The clock moves after the fifth chunk, so the first part closes at 5 times 100 bytes. The
  // other 20 chunks fill two parts of exactly 1000, which shows that a part may reach the limit
  // and that no empty part follows.
  EXPECT_EQ(r.parts[0].size, 500u);
  EXPECT_EQ(r.parts[1].size, 1000u);
  EXPECT_EQ(r.parts[2].size, 1000u);
  EXPECT_EQ(fs::path(r.parts[1].base).filename().string(), "2027-01-03T00-00-01_COM7");
  // The clock has not moved since the second part began, so the time alone would give the same
  // name again; the suffix keeps the two apart.
  EXPECT_EQ(fs::path(r.parts[2].base).filename().string(), "2027-01-03T00-00-01_COM7-2");
  EXPECT_EQ(allBytes(r), sent);
  EXPECT_TRUE(r.ended);
  const std::string first = readFile(r.parts[0].base + ".times");
  // Neighbouring parts name each other in their times files, forwards and backwards, whether
  // midnight or the size limit caused the split.
  EXPECT_NE(first.find(" part next 2027-01-03T00-00-01_COM7\n"), std::string::npos);
  const std::string second = readFile(r.parts[1].base + ".times");
  EXPECT_NE(second.find(" part previous 2027-01-02T23-59-58_COM7\n"), std::string::npos);
  EXPECT_NE(second.find(" part next 2027-01-03T00-00-01_COM7-2\n"), std::string::npos);
}

// Each chunk written whole says where it lies: read back from there it is the same bytes, at
// once, across a roll-over and after the recording has ended; one not recorded says nowhere.
TEST(Recorder, TellsWhereEachChunkLiesForReadingBack) {
  TempFolder folder;
  TestClock clock;
  RecorderOptions o = optionsIn(folder, clock);
  o.partLimit = 5000;
  std::vector<std::pair<std::string, Recorded>> chunks;
  {
    Recorder recorder(o);
    std::mt19937 random(5);
    for (int i = 0; i < 12; ++i) {
      std::string chunk(1 + random() % 1500, '\0');
      for (char& c : chunk) c = static_cast<char>(random() & 0xFF);
      const Recorded where = recorder.received(chunk.data(), chunk.size(), false);
      ASSERT_TRUE(where.file);
      std::string back(chunk.size(), '\0');
      where.file->read(where.offset, back.data(), back.size());  // before any flush
      // Compared inside EXPECT_TRUE so that a failure prints the round and not up to 1500 raw
      // bytes.
      EXPECT_TRUE(back == chunk) << i;
      chunks.emplace_back(chunk, where);
      clock.advance(2000);
    }
    // An empty chunk is not recorded, so it has no file to point to.
    EXPECT_FALSE(recorder.received("", 0, false).file);
    EXPECT_NE(chunks.front().second.file, chunks.back().second.file);  // parts rolled over
  }
  // The recorder is gone by now; the file handles kept with the chunks must still read the same
  // bytes.
  for (const auto& [chunk, where] : chunks) {
    std::string back(chunk.size(), '\0');
    where.file->read(where.offset, back.data(), back.size());
    EXPECT_TRUE(back == chunk);
  }
  // Past the end of what the file holds: the path and the reason.
  std::string beyond(10, '\0');
  // The last chunk ends its part, so its offset plus its size is the first position with nothing
  // to read.
  const Recorded& last = chunks.back().second;
  try {
    last.file->read(last.offset + chunks.back().first.size(), beyond.data(), beyond.size());
    ADD_FAILURE() << "read past the end";
  } catch (const Error& e) {
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message. The reason after the colon is not compared.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot read file " + last.file->path() + ": ", 0), 0u)
        << e.what();
  }
}

TEST(Recorder, RemovesTheOldestWholeRecordingsButNeverTheRunningOne) {
  TempFolder folder;
  TestClock clock;
  const std::string captures = (folder / "captures").string();
  for (int i = 0; i < 3; ++i) {
    RecorderOptions o = optionsIn(folder, clock);
    // Two chunks of 500 bytes do not fit into 600, so each recording gets a second part and
    // removal has to take both.
    o.partLimit = 600;
    Recorder recorder(o);
    const std::string chunk(500, 'x');
    recorder.received(chunk.data(), chunk.size(), false);
    recorder.received(chunk.data(), chunk.size(), false);  // two parts each
    clock.advance(3600'000000);
  }
  ASSERT_EQ(readRecordings(captures).size(), 3u);
  std::vector<std::string> names;
  {
    RecorderOptions o = optionsIn(folder, clock);
    o.keepTotal = 2500;  // room for about two of them
    Recorder running(o);
    // Read while the new recording is open and before it has received anything, so the removal
    // must be done once the recorder is made. The recordings of 15-40-07 and 16-40-07 are gone,
    // parts and all.
    for (const Recording& r : readRecordings(captures)) names.push_back(r.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"2027-01-02T17-40-07_COM7", "2027-01-02T18-40-07_COM7"}));
  }
  // Windows keeps an open file from being removed: the next recording starts after this one.
  // A limit below the running recording's own size removes everything else, never it.
  RecorderOptions tight = optionsIn(folder, clock);
  tight.keepTotal = 1;
  // The clock has not moved since the recording before, so another port is what makes this one's
  // name differ.
  tight.port = "COM8";
  Recorder alone(tight);
  names.clear();
  for (const Recording& r : readRecordings(captures)) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"2027-01-02T18-40-07_COM8"}));
}

TEST(Recorder, ExportGivesTheLogsTextOfWhatWasRead) {
  TempFolder folder;
  TestClock clock;
  log::ReceiveLog expected;
  expected.SetText("\r\n");
  {
    Recorder recorder(optionsIn(folder, clock));
    std::mt19937 random(3);
    for (int i = 0; i < 300; ++i) {
      std::string chunk;
      std::vector<log::LogItem> items;
      // Switches every 50 chunks, so the text changes between characters and hex five times in 300
      // chunks.
      const bool hex = i / 50 % 2 == 1;
      for (std::size_t n = 1 + random() % 30; n > 0; --n) {
        const auto b = static_cast<std::uint8_t>(random() % 5 == 0 ? '\r' : 'A' + random() % 26);
        chunk += static_cast<char>(b);
        items.push_back({b, hex});
      }
      recorder.received(chunk.data(), chunk.size(), hex);
      // The log gets the same bytes in the same chunks as the recorder and serves as the reference
      // for the export.
      expected.AppendToLog(items);
      clock.advance(1000);
    }
  }
  const Recording r = readRecordings((folder / "captures").string()).at(0);
  std::string text;
  exportText(r, {}, [&](std::string_view piece) { text += piece; });
  EXPECT_EQ(text, expected.bytes());

  // With times: each line that has bytes starts with its first byte's arrival.
  std::string timed;
  exportText(r, {ExportOptions::Format::Chars, true},
             [&](std::string_view piece) { timed += piece; });
  // The stamp is 27 characters long with a blank after it, which puts "Z " at positions 26 and 27
  // of a line; the loop below looks there.
  EXPECT_EQ(timed.substr(0, 28), "2027-01-02T14:40:07.000000Z ");
  std::size_t lines = 0;
  for (std::size_t at = 0; at < timed.size(); at = timed.find("\r\n", at) + 2) {
    if (at == timed.size()) break;
    EXPECT_EQ(timed.substr(at + 26, 2), "Z ") << at;
    ++lines;
    // Must leave before the loop's own step: with no line end left, find gives npos, and npos + 2
    // wraps round to 1.
    if (timed.find("\r\n", at) == std::string::npos) break;
  }
  EXPECT_GT(lines, 10u);
}

// One row of the table: what captureFolder is given, then the folder it must answer, where empty
// text means that there is none.
struct FolderCase {
  bool installed;
  const char* exe;
  const char* state;
  const char* home;
  const char* folder;
};

TEST(CaptureFolder, FollowsTheSettingsFilesRule) {
#ifdef _WIN32
  const FolderCase cases[] = {
      {false, "C:\\tools\\porttool.exe", "C:\\Users\\a\\AppData\\Local", "", "C:\\tools\\captures"},
      {true, "C:\\Program Files\\Porttool\\porttool.exe", "C:\\Users\\a\\AppData\\Local", "",
       "C:\\Users\\a\\AppData\\Local\\Porttool\\captures"},
      {true, "C:\\Program Files\\Porttool\\porttool.exe", "", "", ""},
  };
#else
  // A program that is not installed keeps captures beside itself, even under a folder with a dot
  // in its name. An installed one uses the state folder if that is an absolute path, else
  // .local/state under home, without doubling a slash that home ends with.
  const FolderCase cases[] = {
      {false, "/opt/tools.old/porttool", "/s", "/home/a", "/opt/tools.old/captures"},
      {true, "/usr/bin/porttool", "/var/state", "/home/a", "/var/state/porttool/captures"},
      {true, "/usr/bin/porttool", "", "/home/a", "/home/a/.local/state/porttool/captures"},
      {true, "/usr/bin/porttool", "relative", "/home/a/", "/home/a/.local/state/porttool/captures"},
      {true, "/usr/bin/porttool", "", "", ""},
  };
#endif
  for (const FolderCase& c : cases)
    EXPECT_EQ(captureFolder(c.installed, c.exe, c.state, c.home), c.folder) << c.exe;

  // Null and empty text both leave capture on with no folder named, "off" turns it off, and other
  // text is taken as the folder.
  EXPECT_FALSE(captureChoice(nullptr).off);
  EXPECT_EQ(captureChoice(nullptr).folder, "");
  EXPECT_FALSE(captureChoice("").off);
  EXPECT_TRUE(captureChoice("off").off);
  EXPECT_EQ(captureChoice("/tmp/x").folder, "/tmp/x");
  EXPECT_FALSE(captureChoice("/tmp/x").off);
}

TEST(TimesFormat, ReadsBackWhatItWrites) {
  const Stamp s{1798900807'123456, 812'004211, -330};
  const std::string rx = receivedLine(s, 17, 4096, true);
  EXPECT_EQ(rx, "2027-01-02T14:40:07.123456Z -05:30 812.004211 rx 17 4096 hex\n");
  // The parser takes a line without its line end, so the last character is left off.
  const auto back = parseTimesLine(std::string_view(rx).substr(0, rx.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->stamp, s);
  EXPECT_TRUE(back->received);
  EXPECT_EQ(back->offset, 17u);
  EXPECT_EQ(back->length, 4096u);
  EXPECT_TRUE(back->hex);
  const std::string ev = eventLine(s, "dtr on");
  const auto e = parseTimesLine(std::string_view(ev).substr(0, ev.size() - 1));
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->received);
  EXPECT_EQ(e->event, "dtr on");
  // Cut anywhere, a line is never taken for another one.
  for (std::size_t cut = 0; cut + 1 < rx.size(); ++cut) {
    // Cut after "40", the length 4096 would look like 40. The closing word is missing then, and
    // that must keep the line from counting as received bytes.
    const auto torn = parseTimesLine(std::string_view(rx).substr(0, cut));
    if (torn) {
      EXPECT_FALSE(torn->received) << cut;  // a cut rx line never reads as received bytes
    }
  }
  // Near misses, refused whole: no text, the header line, a time without microseconds, an offset
  // without its colon, a monotonic time with one decimal, and a received line with an unknown last
  // word.
  for (const char* bad :
       {"", "# porttool capture 1", "2027-01-02T14:40:07Z +01:00 1.000000 x",
        "2027-01-02T14:40:07.123456Z +0100 1.000000 x", "2027-01-02T14:40:07.123456Z +01:00 1.0 x",
        "2027-01-02T14:40:07.123456Z +01:00 1.000000 rx 1 2 bin"})
    EXPECT_FALSE(parseTimesLine(bad)) << bad;
}

}  // namespace
}  // namespace porttool::capture
