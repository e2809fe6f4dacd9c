#include "reception/worker.h"

#include "base/postable.h"
#include "port/port_stream.h"
#include "support/bytes.h"
#include "support/pseudo_terminal.h"
#include "support/sanitizers.h"
#include "support/wait.h"
#include "support/wake_ups.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace porttool::reception {
namespace {

using namespace std::chrono_literals;
using porttool::testing::hexBytes;
using porttool::testing::otherThreadsSwitches;
using porttool::testing::pattern;
using porttool::testing::processorSeconds;
using porttool::testing::PseudoTerminal;
using porttool::testing::sleepUntil;
using Clock = std::chrono::steady_clock;

std::string bytesOf(const std::vector<log::LogItem>& items) {
  std::string out;
  for (const log::LogItem& item : items) out += static_cast<char>(item.byte);
  return out;
}

// A device on a pseudo-terminal and the program's port on its slave, configured as start-up
// leaves it.
class ReceiveWorker : public ::testing::Test {
 protected:
  ReceiveWorker() {
    pty.mapAs("COM7");
    port = port::PortStream::open("COM7");
    port::ConfigurePort(*port, 115200);
  }

  // Takes items until `count` have come or `timeout` passes.
  std::vector<log::LogItem> collect(TInRs& worker, std::size_t count,
                                    std::chrono::milliseconds timeout = 10s) {
    std::vector<log::LogItem> items;
    const auto deadline = Clock::now() + timeout;
    while (items.size() < count && Clock::now() < deadline) {
      if (worker.takeItems(items, count - items.size()) == 0) std::this_thread::sleep_for(1ms);
    }
    return items;
  }

  PseudoTerminal pty;
  std::unique_ptr<port::PortStream> port;
};

TEST_F(ReceiveWorker, StartsPausedAndDeliversWaitingBytesInOrderOnceOn) {
  TInRs worker(*port, {});
  EXPECT_TRUE(worker.running());
  const std::string sent = pattern(3000);
  pty.write(sent);
  std::this_thread::sleep_for(200ms);
  std::vector<log::LogItem> none;
  EXPECT_EQ(worker.takeItems(none, 100), 0u);
  EXPECT_EQ(worker.waiting(), 0u);

  worker.setReceiving(true);
  const std::vector<log::LogItem> items = collect(worker, sent.size());
  ASSERT_EQ(hexBytes(bytesOf(items)), hexBytes(sent));
  for (const log::LogItem& item : items) EXPECT_FALSE(item.hex);
}

TEST_F(ReceiveWorker, PausedReadsNothingAndResumesWhereItStopped) {
  TInRs worker(*port, {});
  worker.setReceiving(true);
  pty.write("abc");
  EXPECT_EQ(bytesOf(collect(worker, 3)), "abc");

  worker.setReceiving(false);
  std::this_thread::sleep_for(150ms);  // the read under way has returned
  pty.write("def");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(worker.waiting(), 0u);

  worker.setReceiving(true);
  pty.write("g");
  EXPECT_EQ(bytesOf(collect(worker, 4)), "defg");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(worker.waiting(), 0u);
}

TEST_F(ReceiveWorker, TogglingDuringAStreamLosesAndDoublesNothing) {
  TInRs worker(*port, {});
  const std::string sent = pattern(60000);
  std::thread device([&] {
    for (std::size_t at = 0; at < sent.size(); at += 500) {
      pty.write(std::string_view(sent).substr(at, 500));
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<log::LogItem> items;
  for (int i = 0; i < 200; ++i) {
    worker.setReceiving(i % 2 == 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 7));
    worker.takeItems(items, 1000000);
  }
  device.join();
  worker.setReceiving(true);
  const std::vector<log::LogItem> rest = collect(worker, sent.size() - items.size());
  items.insert(items.end(), rest.begin(), rest.end());
  ASSERT_EQ(items.size(), sent.size());
  EXPECT_TRUE(bytesOf(items) == sent) << "bytes out of order";
}

TEST_F(ReceiveWorker, HexStateIsTakenForEachByte) {
  TInRs worker(*port, {});
  worker.setReceiving(true);
  const bool states[] = {false, true, true, false, true, false, false, true};
  std::vector<log::LogItem> items;
  for (std::size_t i = 0; i < std::size(states); ++i) {
    worker.setHex(states[i]);
    EXPECT_EQ(worker.hex(), states[i]);
    pty.write(std::string(1, static_cast<char>(0x30 + i)));
    const std::vector<log::LogItem> one = collect(worker, 1);
    ASSERT_EQ(one.size(), 1u) << i;
    EXPECT_EQ(one[0], (log::LogItem{static_cast<std::uint8_t>(0x30 + i), states[i]})) << i;
  }
}

TEST_F(ReceiveWorker, FullHandOffWaitsAndLosesNothing) {
  constexpr std::size_t kCapacity = 16;
  TInRs worker(*port, {}, kCapacity);
  worker.setReceiving(true);
  const std::string sent = pattern(100 * 1024);
  std::thread device([&] { pty.write(sent); });

  std::vector<log::LogItem> items;
  std::size_t most = 0;
  const auto deadline = Clock::now() + 60s;
  while (items.size() < sent.size() && Clock::now() < deadline) {
    most = std::max(most, worker.waiting());
    if (worker.takeItems(items, 7) == 0) std::this_thread::sleep_for(100us);
  }
  device.join();
  EXPECT_LE(most, kCapacity);
  ASSERT_EQ(items.size(), sent.size());
  EXPECT_TRUE(bytesOf(items) == sent) << "bytes lost or out of order";
}

TEST_F(ReceiveWorker, ItemsWaitingOncePerTurnFromEmpty) {
  std::atomic<int> calls{0};
  std::atomic<bool> onWorkerThread{true};
  const auto testThread = std::this_thread::get_id();
  TInRs::Events events;
  events.itemsWaiting = [&] {
    if (std::this_thread::get_id() == testThread) onWorkerThread = false;
    ++calls;
  };
  TInRs worker(*port, std::move(events), 1000);
  worker.setReceiving(true);

  pty.write(pattern(10));
  ASSERT_TRUE(sleepUntil([&] { return worker.waiting() == 10 && calls == 1; }));
  pty.write(pattern(10));
  ASSERT_TRUE(sleepUntil([&] { return worker.waiting() == 20; }));

  // Taking part of it leaves items behind: no new call, the consumer must come back by itself.
  std::vector<log::LogItem> items;
  EXPECT_EQ(worker.takeItems(items, 5), 5u);
  pty.write(pattern(5));
  ASSERT_TRUE(sleepUntil([&] { return worker.waiting() == 20; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 1);

  // Emptied, the next item calls again.
  EXPECT_EQ(worker.takeItems(items, 100), 20u);
  pty.write("x");
  ASSERT_TRUE(sleepUntil([&] { return calls == 2; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(onWorkerThread);
}

// The window's side of the hand-off: a queued call per turn from empty, batches of a capped
// size, and a call posted again while items are left.
class Consumer : public QObject {
 public:
  Consumer(std::size_t batch) : batch_(batch) {}
  void attach(TInRs* worker) { worker_ = worker; }
  void itemsWaiting() {  // on the worker's thread
    QMetaObject::invokeMethod(this, base::postable([this] { take(); }), Qt::QueuedConnection);
  }
  std::vector<log::LogItem> items;
  int batches = 0;

 private:
  void take() {
    ++batches;
    if (worker_->takeItems(items, batch_) == batch_)
      QMetaObject::invokeMethod(
          this, [this] { take(); }, Qt::QueuedConnection);
  }
  std::size_t batch_;
  TInRs* worker_ = nullptr;
};

TEST_F(ReceiveWorker, QueuedHandOffToTheEventLoopDeliversEverything) {
  Consumer consumer(1000);
  TInRs worker(*port, {[&] { consumer.itemsWaiting(); }, {}, {}});
  consumer.attach(&worker);
  const std::string sent = pattern(50000);
  // Waiting before reception is on (no more than the pseudo-terminal holds unread).
  pty.write(sent.substr(0, 2000));
  worker.setReceiving(true);
  std::thread device([&] {
    for (std::size_t at = 2000; at < sent.size(); at += 3000) {
      pty.write(std::string_view(sent).substr(at, 3000));
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto deadline = Clock::now() + 20s;
  while (consumer.items.size() < sent.size() && Clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  device.join();
  worker.stop();
  QCoreApplication::processEvents();
  ASSERT_EQ(consumer.items.size(), sent.size());
  EXPECT_TRUE(bytesOf(consumer.items) == sent);
  EXPECT_GE(consumer.batches, 50);  // no batch above its cap
}

TEST_F(ReceiveWorker, StopReturnsPromptlyAndEndsTheHandOff) {
  const struct {
    const char* state;
    bool receiving;
  } cases[] = {{"paused", false}, {"receiving, no data", true}};
  for (const auto& c : cases) {
    std::atomic<int> calls{0};
    TInRs worker(*port, {[&] { ++calls; }, {}, {}});
    worker.setReceiving(c.receiving);
    std::this_thread::sleep_for(100ms);  // well inside a read, when receiving
    const auto start = Clock::now();
    worker.stop();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // A read under way returns within 55 ms; the margin is for a busy machine.
    EXPECT_LT(took.count(), 500) << c.state;
    EXPECT_FALSE(worker.running());

    pty.write("late");
    std::this_thread::sleep_for(150ms);
    std::vector<log::LogItem> items;
    EXPECT_EQ(worker.takeItems(items, 10), 0u) << c.state;
    EXPECT_EQ(calls, 0) << c.state;
    worker.stop();  // again: nothing happens
    port->purge();
  }
}

TEST_F(ReceiveWorker, StopDropsWhatWasNotTaken) {
  TInRs worker(*port, {});
  worker.setReceiving(true);
  pty.write("abc");
  ASSERT_TRUE(sleepUntil([&] { return worker.waiting() == 3; }));
  worker.stop();
  std::vector<log::LogItem> items;
  EXPECT_EQ(worker.takeItems(items, 10), 0u);
}

TEST_F(ReceiveWorker, NoBusyWaiting) {
  // Paused, receiving with no data, and receiving from a device that went away: the worker waits
  // without a time-out (or, while the device is gone, looks again about once a second), so it
  // wakes next to never and stays far below a core.
  const struct {
    const char* state;
    bool receiving;
    bool hangUp;
  } cases[] = {{"paused", false, false}, {"idle", true, false}, {"hung up", true, true}};
  if (!porttool::testing::canCountWakeUps())
    GTEST_SKIP() << "no count of the threads' wake-ups here (Linux's /proc)";
  for (const auto& c : cases) {
    TInRs worker(*port, {});
    worker.setReceiving(c.receiving);
    if (c.hangUp) pty.closeMaster();
    std::this_thread::sleep_for(100ms);
    const double cpuBefore = processorSeconds();
    const long switchesBefore = otherThreadsSwitches();
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(2s);
    const double cpu = processorSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const double wakeUps = (otherThreadsSwitches() - switchesBefore) / wall;
    // A worker polling at its read time-out wakes some 35 times a second, one retrying a dead
    // port about a thousand times; this one at most once a second (the thread sanitizer's own
    // thread adds ten).
    const double allowed =
        (porttool::testing::kThreadSanitizer ? 15 : 5) +
        (c.receiving && !c.hangUp ? porttool::testing::kIdleReceivingWakeUps : 0);
    EXPECT_LT(wakeUps, allowed) << c.state << ": " << wakeUps << " wake-ups a second";
    EXPECT_LT(cpu / wall, 0.25) << c.state << ": " << cpu << " s of processor in " << wall << " s";
    std::vector<log::LogItem> items;
    EXPECT_EQ(worker.takeItems(items, 10), 0u) << c.state;
    EXPECT_TRUE(worker.running()) << c.state;  // a device that went does not end the worker

    const auto start = Clock::now();
    worker.stop();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
              500)
        << c.state;
  }
}

TEST_F(ReceiveWorker, SwitchingReceptionOffTakesEffectAtOnce) {
  // The worker waits for a byte without a time-out; switching reception off ends that wait at
  // once, so a byte that arrives afterwards stays in the port instead of being shown.
  TInRs worker(*port, {});
  worker.setReceiving(true);
  pty.write("a");
  EXPECT_EQ(bytesOf(collect(worker, 1)), "a");
  for (int round = 0; round < 5; ++round) {
    std::this_thread::sleep_for(30ms);  // well inside the worker's wait for the next byte
    worker.setReceiving(false);
    pty.write("late");
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(worker.waiting(), 0u) << "round " << round;
    worker.setReceiving(true);
    EXPECT_EQ(bytesOf(collect(worker, 4)), "late") << "round " << round;
  }
}

TEST_F(ReceiveWorker, AnErrorOnItsThreadStopsReadingAndIsToldOnce) {
  // Whatever the worker calls may throw (allocating an item, posting to the window): the thread
  // must not take the process down with it.
  std::atomic<int> failures{0};
  std::string message;
  std::atomic<bool> told{false};
  TInRs::Events events;
  events.itemsWaiting = [] { throw std::runtime_error("out of room"); };
  events.failed = [&](const std::string& m) {
    message = m;
    ++failures;
    told = true;
  };
  TInRs worker(*port, std::move(events));
  worker.setReceiving(true);
  pty.write("x");
  ASSERT_TRUE(sleepUntil([&] { return told.load(); }));
  EXPECT_EQ(message, "out of room");
  EXPECT_FALSE(worker.running());
  // It reads no more, and tells nothing more.
  pty.write("yz");
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(worker.waiting(), 1u);  // the byte that was handed over when the call threw
  EXPECT_EQ(failures, 1);
  worker.setReceiving(false);
  worker.setReceiving(true);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(failures, 1);
  worker.stop();
}

TEST_F(ReceiveWorker, TellsWhenTheDeviceGoesAndComesBackAndLosesNothingOutsideTheGap) {
  for (bool receiving : {true, false}) {
    SCOPED_TRACE(receiving ? "receiving" : "paused");
    PseudoTerminal device;
    device.mapAs("COM8");
    auto line = port::PortStream::open("COM8");
    port::ConfigurePort(*line, 115200);
    std::atomic<int> changes{0};
    TInRs::Events events;
    events.lineChanged = [&] { ++changes; };
    TInRs worker(*line, std::move(events));
    worker.setReceiving(receiving);
    device.write("before");
    if (receiving) {
      ASSERT_EQ(bytesOf(collect(worker, 6)), "before");
    }

    // The device is pulled: the worker notices, paused or not.
    device.closeMaster();
    ASSERT_TRUE(sleepUntil([&] { return changes == 1; }));
    EXPECT_FALSE(line->present());

    // Back under the same name: its first bytes are not purged.
    PseudoTerminal next;
    next.write("after");
    next.linkInto(device.portsFolder(), "COM8");
    ASSERT_TRUE(sleepUntil([&] { return changes == 2; }));
    EXPECT_TRUE(line->present());
    worker.setReceiving(true);
    EXPECT_EQ(bytesOf(collect(worker, 5)), "after");
    next.write("more");
    EXPECT_EQ(bytesOf(collect(worker, 4)), "more");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(worker.waiting(), 0u);
  }
}

}  // namespace
}  // namespace porttool::reception
