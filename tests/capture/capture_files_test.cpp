#include "capture/capture_files.h"
#include "capture/recorder.h"
#include "log/log_find.h"
#include "log/log_item.h"
#include "log/receive_log.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace porttool::capture {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(CaptureFiles, SaysWhereEachNumberedByteLiesAndForgetsWhatWasTaken) {
  CaptureFiles files;
  const std::int64_t a = files.addFile("a.bytes");
  const std::int64_t b = files.addFile("b.bytes");
  files.recorded(0, a, 0, 10);
  files.recorded(10, a, 10, 5);   // goes on in a row: one stretch
  files.recorded(20, b, 0, 7);    // 15..19 lie in no file
  files.recorded(27, b, 100, 3);  // not in a row with the one before
  EXPECT_EQ(files.stretches(), 3u);
  struct Case {
    std::uint64_t number, count;
    std::int64_t file;
    std::uint64_t offset, lying;
  };
  const Case cases[] = {
      {0, 100, a, 0, 15},  {3, 4, a, 3, 4},      {14, 100, a, 14, 1},
      {15, 100, -1, 0, 5}, {17, 2, -1, 0, 2},    {20, 100, b, 0, 7},
      {26, 100, b, 6, 1},  {27, 100, b, 100, 3}, {30, 100, -1, 0, 100},
  };
  for (const Case& c : cases) {
    const log::ReceivedFiles::Place p = files.where(c.number, c.count);
    EXPECT_EQ(p.file, c.file) << c.number;
    EXPECT_EQ(p.count, c.lying) << c.number;
    if (c.file >= 0) {
      EXPECT_EQ(p.offset, c.offset) << c.number;
    }
  }
  files.taken(16);
  EXPECT_EQ(files.stretches(), 2u);
  EXPECT_EQ(files.where(27, 1).file, b);
  // A file that isn't there maps nothing.
  const std::uint8_t none = 0;
  EXPECT_EQ(files.map(a, 0, 1, 0, &none), nullptr);
  EXPECT_EQ(files.map(7, 0, 1, 0, &none), nullptr);
}

// The reading thread and the log as the program has them: chunks read are numbered, recorded
// (when a recorder is on) and only then handed to the log, in batches that lag behind; beside it
// a log that keeps every byte itself gets the same batches.
struct Reception {
  TempFolder folder;
  std::shared_ptr<CaptureFiles> files = std::make_shared<CaptureFiles>();
  std::unique_ptr<Recorder> recorder;
  log::ReceiveLog mapped;
  log::ReceiveLog kept;
  std::uint64_t numbered = 0;
  std::vector<log::LogItem> handOff;
  std::string all;  // every byte read, in order
  std::mt19937 random{16};
  bool hex = false;
  bool deliverAsItComes = true;

  Reception() { mapped.setReceivedFiles(files); }

  void startRecording(std::uint64_t partLimit) {
    RecorderOptions o;
    o.folder = (folder / "captures").string();
    o.port = "COM5";
    o.keepTotal = std::uint64_t{1} << 40;
    o.partLimit = partLimit;
    o.files = files;
    recorder = std::make_unique<Recorder>(o);
  }

  // Bytes read from the device: chunks of up to `largest` bytes, the HEX state now and then
  // changed, handed to both logs in batches of their own sizes.
  void read(std::size_t bytes, std::size_t largest) {
    for (std::size_t done = 0; done < bytes;) {
      const std::size_t n = std::min<std::size_t>(bytes - done, 1 + random() % largest);
      std::string chunk(n, '\0');
      for (char& c : chunk) c = static_cast<char>(random());
      if (random() % 7 == 0) hex = !hex;
      if (recorder) recorder->received(chunk.data(), n, hex, numbered);
      numbered += n;
      all += chunk;
      for (const char c : chunk) handOff.push_back({static_cast<std::uint8_t>(c), hex});
      done += n;
      if (deliverAsItComes && random() % 3 == 0) deliver(random() % (handOff.size() + 1));
    }
  }
  void deliver(std::size_t n) {
    const std::span<const log::LogItem> batch(handOff.data(), n);
    mapped.AppendToLog(batch);
    kept.AppendToLog(batch);
    handOff.erase(handOff.begin(), handOff.begin() + static_cast<std::ptrdiff_t>(n));
  }
  void deliverAll() { deliver(handOff.size()); }
};

TEST(CaptureFiles, TheLogReadsRecordedBytesFromTheFilesAndKeepsTheRestItself) {
  Reception run;
  // Parts of 3 MiB: several roll-overs.
  run.startRecording(3 * kMiB);
  run.read(7 * kMiB, 70000);
  // A snapshot read on another thread while the log goes on and its chunks become mappings.
  const log::LogExcerpt snapshot = run.mapped.snapshot();
  const std::string snapshotText = run.kept.bytes();
  std::string readMeanwhile;
  std::thread reader(
      [&] { snapshot.bytes([&](std::string_view part) { readMeanwhile += part; }); });
  run.read(2 * kMiB, 4096);
  reader.join();
  EXPECT_TRUE(readMeanwhile == snapshotText);

  // Recording switched off for a while, and on again: a new recording, the same files.
  run.deliverAll();
  run.recorder.reset();
  run.read(kMiB + 12345, 20000);
  run.startRecording(3 * kMiB);
  run.read(3 * kMiB, 70000);
  run.deliverAll();

  EXPECT_TRUE(run.mapped.bytes() == run.kept.bytes());
  const auto& store = run.mapped.store();
  // Of some 13 MiB received, the 1 MiB read while nothing recorded stays in memory, and at most a
  // chunk at each place the bytes go on in another file, and the one being filled.
  EXPECT_GE(store.mappedBytes(), 9 * kMiB);
  EXPECT_LE(store.memoryBytes(), 9 * kMiB);
  EXPECT_GE(run.kept.store().memoryBytes(), 13 * kMiB);
  // Finding reads the mapped bytes as it read its own, on its few threads.
  log::FindQuery query;
  query.mode = log::FindQuery::Mode::Bytes;
  query.bytes = run.all.substr(5 * kMiB + 777, 3);
  const log::LogFinder finder(query);
  const auto found = finder.count(store);
  EXPECT_GE(found.total, 1);
  EXPECT_EQ(found.total, finder.count(run.kept.store()).total);
  EXPECT_EQ(finder.last(store, 0, store.size()),
            finder.last(run.kept.store(), 0, run.kept.store().size()));

  // Cleared, more received, and the clear taken back: all of it there again.
  const std::string before = run.mapped.bytes();
  run.mapped.Clear();
  run.kept.Clear();
  run.read(kMiB, 5000);
  run.deliverAll();
  ASSERT_TRUE(run.mapped.undo());
  ASSERT_TRUE(run.kept.undo());
  EXPECT_TRUE(run.mapped.bytes() == run.kept.bytes());
  EXPECT_EQ(run.mapped.bytes().substr(0, before.size() - 2), before.substr(0, before.size() - 2));
  // Nothing told and not taken lingers.
  EXPECT_LE(run.files->stretches(), 1u);
}

#ifndef _WIN32
// (Windows lets no one else write to a file the recorder has open.)
TEST(CaptureFiles, ABytesFileChangedBehindTheLogsBackIsNotShown) {
  Reception run;
  run.startRecording(std::uint64_t{1} << 30);
  run.deliverAsItComes = false;
  run.read(3 * kMiB, 70000);
  // Someone writes into the recording before the log has its bytes: those windows differ from
  // what the log was handed, and the log keeps its own copy of them.
  const std::string path = run.recorder->partPath() + ".bytes";
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(kMiB + 100));
    file.write("tampered", 8);
  }
  run.deliverAll();
  run.read(kMiB, 70000);
  run.deliverAll();
  EXPECT_TRUE(run.mapped.bytes() == run.kept.bytes());
  EXPECT_GE(run.mapped.store().mappedBytes(), 2 * kMiB);
  EXPECT_GE(run.mapped.store().memoryBytes(), kMiB);
}
#endif

}  // namespace
}  // namespace porttool::capture
