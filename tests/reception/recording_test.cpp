#include "capture/capture_reader.h"
#include "capture/recorder.h"
#include "port/port_stream.h"
#include "reception/worker.h"
#include "support/bytes.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/pseudo_terminal.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace porttool::reception {
namespace {

using namespace std::chrono_literals;
using porttool::testing::FileSizeLimit;
using porttool::testing::hexBytes;
using porttool::testing::pattern;
using porttool::testing::PseudoTerminal;
using porttool::testing::sleepUntil;
using porttool::testing::TempFolder;
using Clock = std::chrono::steady_clock;

std::string bytesOf(const std::vector<log::LogItem>& items) {
  std::string out;
  for (const log::LogItem& item : items) out += static_cast<char>(item.byte);
  return out;
}

std::vector<log::LogItem> collect(TInRs& worker, std::size_t count,
                                  std::chrono::milliseconds timeout = 20s) {
  std::vector<log::LogItem> items;
  const auto deadline = Clock::now() + timeout;
  while (items.size() < count && Clock::now() < deadline) {
    if (worker.takeItems(items, count - items.size()) == 0) std::this_thread::sleep_for(1ms);
  }
  return items;
}

std::shared_ptr<capture::Recorder> recorderIn(const TempFolder& folder, const std::string& port) {
  capture::RecorderOptions o;
  o.folder = (folder / "captures").string();
  o.port = port;
  o.keepTotal = std::uint64_t{1} << 40;
  return std::make_shared<capture::Recorder>(o);
}

capture::Recording onlyRecording(const TempFolder& folder) {
  std::vector<capture::Recording> all = capture::readRecordings((folder / "captures").string());
  EXPECT_EQ(all.size(), 1u);
  return all.empty() ? capture::Recording{} : all[0];
}

std::string recordedBytes(const capture::Recording& r) {
  std::string out;
  capture::forEachChunk(r, [&](const capture::Part::Line&, std::string_view b) { out += b; });
  return out;
}

// Reception off while the device sends far more than the system's buffer holds, then is
// unplugged and plugged in again, three times, each time printing its banner first: every byte
// sent before each unplug shows, in order, once reception goes on. Recording on or off; while
// recording, the hold in memory is a few kilobytes only, so the bytes are held in the recording.
TEST(ReceptionWhilePaused, EveryByteSentBeforeAnUnplugShowsWhenReceptionGoesOn) {
  for (const bool recording : {true, false}) {
    SCOPED_TRACE(recording ? "recording" : "not recording");
    const std::size_t holdLimit = recording ? 4096 : TInRs::kDefaultHoldLimit;
    TempFolder folder;
    auto first = std::make_unique<PseudoTerminal>();
    first->mapAs("COM5");
    const std::string ports = first->portsFolder();
    auto line = port::PortStream::open("COM5");
    port::ConfigurePort(*line, 115200);
    std::atomic<int> changes{0};
    TInRs::Events events;
    events.lineChanged = [&] { ++changes; };
    TInRs worker(*line, std::move(events), TInRs::kDefaultCapacity, holdLimit);
    worker.setRecorder(recording ? recorderIn(folder, "COM5") : nullptr);

    std::string sent;
    // Each kept to the end: one that goes takes its links with it.
    std::vector<std::unique_ptr<PseudoTerminal>> unplugged;
    std::unique_ptr<PseudoTerminal> device = std::move(first);
    for (int plug = 0; plug < 3; ++plug) {
      const std::string banner = "\r\nBoot " + std::to_string(plug) + " v1.2\r\n";
      const std::string flood = pattern(60000 + 1000 * plug);
      if (plug > 0) {
        auto next = std::make_unique<PseudoTerminal>();
        next->write(banner);
        next->linkInto(ports, "COM5");
        unplugged.push_back(std::move(device));
        device = std::move(next);
        ASSERT_TRUE(sleepUntil([&] { return changes == 2 * plug; }, 10s));
      } else {
        device->write(banner);
      }
      // Blocks unless the program reads: paused, it does, and holds.
      device->write(flood);
      sent += banner + flood;
      ASSERT_TRUE(sleepUntil([&] { return worker.held() == sent.size(); }, 10s))
          << worker.held() << " of " << sent.size();
      device->closeMaster();
      ASSERT_TRUE(sleepUntil([&] { return changes == 2 * plug + 1; }, 10s));
    }
    EXPECT_EQ(worker.waiting(), 0u);  // nothing shows while reception is off
    worker.setHex(true);
    worker.setReceiving(true);
    const std::vector<log::LogItem> items = collect(worker, sent.size());
    ASSERT_EQ(items.size(), sent.size());
    EXPECT_TRUE(bytesOf(items) == sent) << "bytes lost or out of order";
    for (const log::LogItem& item : items) ASSERT_TRUE(item.hex);  // the state when they show
    worker.stop();
    if (recording) {
      const capture::Recording r = onlyRecording(folder);
      EXPECT_TRUE(recordedBytes(r) == sent);
      std::vector<std::string> events;
      for (const capture::Part::Line& l : r.parts.at(0).lines)
        if (!l.received) events.push_back(l.event);
      const std::vector<std::string> expected = {
          "capture started", "gone", "back", "gone", "back", "gone", "capture ended"};
      EXPECT_EQ(events, expected);
    }
  }
}

TEST(ReceptionWhilePaused, HoldsAtMostItsLimitAndLeavesTheRestInThePort) {
  PseudoTerminal device;
  device.mapAs("COM6");
  auto line = port::PortStream::open("COM6");
  port::ConfigurePort(*line, 115200);
  constexpr std::size_t kLimit = 5000;
  TInRs worker(*line, TInRs::Events{}, TInRs::kDefaultCapacity, kLimit);
  worker.setRecorder(nullptr);
  const std::string sent = pattern(20000);
  std::thread writer([&] { device.write(sent); });
  ASSERT_TRUE(sleepUntil([&] { return worker.held() == kLimit; }, 10s)) << worker.held();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(worker.held(), kLimit);  // the rest waits in the system's buffer
  worker.setReceiving(true);
  const std::vector<log::LogItem> items = collect(worker, sent.size());
  writer.join();
  EXPECT_TRUE(bytesOf(items) == sent);
}

// Recording on, reception off: what comes is held in the recording, however far beyond the hold
// in memory; a write that fails meanwhile holds the bytes in memory instead, and once writing
// works again (a new part) in the recording again. All of it shows in order, and a hand-off
// smaller than what is held takes it in turns.
TEST(ReceptionWhilePaused, HeldBytesOutlastTheMemoryLimitAndAFailedWrite) {
  TempFolder folder;
  PseudoTerminal device;
  device.mapAs("COM7");
  auto line = port::PortStream::open("COM7");
  port::ConfigurePort(*line, 115200);
  // Room for all that comes while writes fail, and a chunk besides: a chunk whose write fails
  // lands in memory whole.
  constexpr std::size_t kLimit = 120000;
  TInRs worker(*line, TInRs::Events{}, 50000, kLimit);
  worker.setRecorder(recorderIn(folder, "COM7"));
  const auto send = [&](const std::string& bytes, std::uint64_t heldThen) {
    std::atomic<bool> written{false};
    std::thread writer([&] {
      device.write(bytes);
      written = true;
    });
    const bool all = sleepUntil([&] { return worker.held() == heldThen; }, 10s);
    EXPECT_TRUE(all) << worker.held() << " held of " << heldThen;
    if (!all) {
      // Taken and dropped, so that the writer ends and the test with it.
      worker.setReceiving(true);
      std::vector<log::LogItem> dropped;
      while (!written) worker.takeItems(dropped, bytes.size());
    }
    writer.join();
    return all;
  };
  std::string sent = pattern(300000);  // beyond the memory's limit: on disk
  ASSERT_TRUE(send(sent, sent.size()));
  {
    // The bytes file is cut at 320000 bytes: the rest of this goes to memory.
    FileSizeLimit limit(320000);
    const std::string more = std::string(30000, 'x') + pattern(20000);
    sent += more;
    ASSERT_TRUE(send(more, sent.size()));
  }
  std::this_thread::sleep_for(1100ms);  // past the recorder's wait before it writes again
  const std::string after = "after the failure " + pattern(200000);
  sent += after;
  ASSERT_TRUE(send(after, sent.size()));

  worker.setHex(true);
  worker.setReceiving(true);
  const std::vector<log::LogItem> items = collect(worker, sent.size());
  ASSERT_EQ(items.size(), sent.size());
  EXPECT_TRUE(bytesOf(items) == sent) << "bytes lost or out of order";
  for (const log::LogItem& item : items) ASSERT_TRUE(item.hex);
  EXPECT_EQ(worker.held(), 0u);
  worker.stop();
  const capture::Recording r = onlyRecording(folder);
  ASSERT_EQ(r.parts.size(), 2u);  // resumed in a new part
  EXPECT_TRUE(capture::readBytes(r.parts[1], 0, after.size()) == after);
}

// Bytes of every value, floods and trickles, HEX and reception switched all the while: the
// bytes file is exactly what the device sent, the times file's chunks cover it in order, and
// the log gets the same bytes in the same order.
TEST(ReceptionRecording, TheBytesFileIsWhatTheDeviceSent) {
  TempFolder folder;
  PseudoTerminal device;
  device.mapAs("COM4");
  auto line = port::PortStream::open("COM4");
  port::ConfigurePort(*line, 115200);
  TInRs worker(*line, TInRs::Events{});
  worker.setRecorder(recorderIn(folder, "COM4"));
  std::mt19937 random(11);
  std::string sent;
  for (int round = 0; round < 60; ++round) {
    std::string chunk;
    const std::size_t n = round % 10 == 0 ? 30000 : 1 + random() % 50;
    for (std::size_t i = 0; i < n; ++i) chunk += static_cast<char>(random() & 0xFF);
    sent += chunk;
    std::thread writer([&] { device.write(chunk); });
    worker.setHex(round % 3 == 0);
    worker.setReceiving(round % 4 != 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 5));
    writer.join();
  }
  worker.setReceiving(true);
  const std::vector<log::LogItem> items = collect(worker, sent.size());
  EXPECT_EQ(items.size(), sent.size());
  EXPECT_TRUE(bytesOf(items) == sent);
  worker.stop();
  const capture::Recording r = onlyRecording(folder);
  EXPECT_EQ(hexBytes(testing::readFile(r.parts.at(0).base + ".bytes")), hexBytes(sent));
  // Each chunk's arrival is written down, in order.
  std::uint64_t next = 0;
  std::int64_t last = 0;
  for (const capture::Part::Line& l : r.parts.at(0).lines) {
    if (!l.received) continue;
    EXPECT_TRUE(l.timed);
    EXPECT_EQ(l.offset, next);
    EXPECT_GE(l.stamp.realUs, last);
    next += l.length;
    last = l.stamp.realUs;
  }
  EXPECT_EQ(next, sent.size());
}

}  // namespace
}  // namespace porttool::reception
