#include "reception/log_feed.h"

#include "reception/item_fifo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace porttool::reception {
namespace {

// A log that keeps what it is given, and fails the appends it is told to fail, all or nothing,
// as a real one does when memory runs out.
class RecordingLog final : public LogSink {
 public:
  void appendBatch(std::span<const log::LogItem> items, bool followNow) override {
    ++calls;
    if (failing.count(calls)) {
      if (noMemory) throw std::bad_alloc();
      throw std::runtime_error("Input/output error");
    }
    items_.insert(items_.end(), items.begin(), items.end());
    if (followNow) followed = items_.size();
  }
  void followEnd() override {
    followed = items_.size();
    frames.push_back(clock.elapsed());
  }
  void setPainting(bool on) override { painting = on; }
  bool turnedOver() const override { return turningOver; }

  const std::vector<log::LogItem>& items() const { return items_; }

  std::set<int> failing;  // the numbers of the appends that throw, from 1
  bool noMemory = true;   // they throw std::bad_alloc, or else another error
  int calls = 0;
  std::size_t followed = 0;  // items in the log when it last followed its end
  bool painting = true;
  bool turningOver = false;    // what the box says of its last paint
  QElapsedTimer clock;         // started by the test that reads frames
  std::vector<qint64> frames;  // when each frame followed the end, in ms

 private:
  std::vector<log::LogItem> items_;
};

std::vector<log::LogItem> numbered(std::size_t n) {
  std::vector<log::LogItem> items(n);
  for (std::size_t i = 0; i < n; ++i) items[i] = {static_cast<std::uint8_t>(i), (i / 256) % 2 == 1};
  return items;
}

// The hand-off as the worker keeps it, filled before the feed is woken.
class ReceiveLogFeed : public ::testing::Test {
 protected:
  ReceiveLogFeed() : fifo(LogFeed::kMaxBatch * 8) {}

  // A feed from the hand-off into `into`, errors collected as the window's boundary shows them.
  std::unique_ptr<LogFeed> feedInto(LogSink& into) {
    return std::make_unique<LogFeed>(
        into,
        [this](std::vector<log::LogItem>& out, std::size_t max) { return fifo.takeInto(out, max); },
        [this](const std::function<void()>& step) {
          try {
            step();
          } catch (const std::exception& e) {
            errors.push_back(e.what());
          }
        });
  }

  void handOver(const std::vector<log::LogItem>& items) {
    for (const log::LogItem& item : items) fifo.push(item);
  }

  // Runs the event loop until the feed has taken everything, put it into the log and shown it.
  bool runUntilDrained(const LogFeed& feed, const RecordingLog& log, std::size_t expected) {
    QElapsedTimer clock;
    clock.start();
    while ((log.items().size() < expected || !fifo.empty() || feed.held() > 0 || !log.painting ||
            log.followed != log.items().size()) &&
           clock.elapsed() < 10000)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    return log.items().size() >= expected;
  }

  ItemFifo fifo;
  std::vector<std::string> errors;
};

TEST_F(ReceiveLogFeed, ComesBackForWhatOneBatchLeavesBehind) {
  RecordingLog log;
  const auto feed = feedInto(log);
  const std::vector<log::LogItem> items = numbered(LogFeed::kFirstBatch * 5 + 123);
  handOver(items);
  feed->drain();  // the one wake-up the worker gives
  ASSERT_TRUE(runUntilDrained(*feed, log, items.size()));
  EXPECT_EQ(log.items(), items);
  EXPECT_GT(log.calls, 1);
  // The last batch shows: the box paints and the caret stands behind the newest item.
  EXPECT_TRUE(log.painting);
  EXPECT_EQ(log.followed, items.size());
  EXPECT_TRUE(errors.empty());
}

TEST_F(ReceiveLogFeed, AFailedAppendLosesNothingAndReceptionGoesOn) {
  // Another error: the feed comes back by itself. No memory: it stops, holding its batch, so
  // that one failure is one report and no loop of them, until it is taken up again.
  const struct {
    const char* name;
    std::set<int> failing;
    bool noMemory;
  } cases[] = {
      {"the first batch", {1}, false},
      {"a batch in the middle of a flood", {3}, false},
      {"two in a row", {2, 3}, false},
      {"the first batch, no memory", {1}, true},
      {"a batch in the middle of a flood, no memory", {3}, true},
      {"two in a row, no memory", {2, 3}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLog log;
    log.failing = c.failing;
    log.noMemory = c.noMemory;
    errors.clear();
    const auto feed = feedInto(log);
    // Enough for several batches however large they grow.
    const std::vector<log::LogItem> items = numbered(LogFeed::kMaxBatch * 4 + 7);
    handOver(items);
    feed->drain();
    if (c.noMemory) {
      for (const int failing : c.failing) {
        QElapsedTimer clock;
        clock.start();
        while (log.calls < failing && clock.elapsed() < 10000)
          QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Stopped: no step comes by itself, and a wake-up from the worker brings none either.
        QTest::qWait(100);
        feed->drain();
        QTest::qWait(50);
        EXPECT_TRUE(feed->stalled());
        EXPECT_EQ(log.calls, failing);
        EXPECT_GT(feed->held(), 0u);
        feed->resume();
      }
    }
    ASSERT_TRUE(runUntilDrained(*feed, log, items.size()))
        << log.items().size() << " of " << items.size();
    EXPECT_FALSE(feed->stalled());
    EXPECT_GT(log.calls, *c.failing.rbegin());
    EXPECT_EQ(log.items(), items);
    EXPECT_EQ(errors.size(), c.failing.size());
    EXPECT_TRUE(log.painting);
    EXPECT_EQ(log.followed, items.size());

    // Later items are fetched as ever: the worker wakes the feed once the hand-off was emptied.
    const std::vector<log::LogItem> later = numbered(10);
    handOver(later);
    feed->drain();
    ASSERT_TRUE(runUntilDrained(*feed, log, items.size() + later.size()));
    EXPECT_TRUE(std::equal(later.begin(), later.end(), log.items().end() - 10));
  }
}

TEST_F(ReceiveLogFeed, AWakeUpDuringTheErrorBoxOnlyAsksForAnotherTurn) {
  // The boundary's box runs an event loop; the worker's next wake-up lands inside it.
  RecordingLog log;
  std::vector<log::LogItem> items = numbered(100);
  handOver(items);
  log.failing = {1};
  log.noMemory = false;
  int nested = 0;
  LogFeed boxed(
      log,
      [this](std::vector<log::LogItem>& out, std::size_t max) { return fifo.takeInto(out, max); },
      [&](const std::function<void()>& step) {
        try {
          step();
        } catch (const std::exception&) {
          ++nested;
          const int callsBefore = log.calls;
          boxed.drain();  // as if posted by the worker while the box is up
          EXPECT_EQ(log.calls, callsBefore) << "a step ran inside the error box";
        }
      });
  boxed.drain();
  QElapsedTimer clock;
  clock.start();
  while (log.items().size() < items.size() && clock.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(log.items(), items);
  EXPECT_EQ(nested, 1);
}

// A line that turns the box over at every frame shows at most every kTurnOverFrameMs; one that
// doesn't keeps the short frame. The worker hands over a slice every 10 ms for 1.2 s.
TEST_F(ReceiveLogFeed, FramesWaitLongerWhileEachTurnsTheBoxOver) {
  for (const bool turningOver : {true, false}) {
    SCOPED_TRACE(turningOver ? "turning over" : "not turning over");
    RecordingLog log;
    log.turningOver = turningOver;
    const auto feed = feedInto(log);
    const std::vector<log::LogItem> slice = numbered(100);
    std::size_t sent = 0;
    QTimer device;
    QObject::connect(&device, &QTimer::timeout, [&] {
      handOver(slice);
      sent += slice.size();
      feed->drain();
    });
    log.clock.start();
    device.start(10);
    while (log.clock.elapsed() < 1200) QApplication::processEvents(QEventLoop::AllEvents, 5);
    device.stop();
    ASSERT_TRUE(runUntilDrained(*feed, log, sent));
    EXPECT_EQ(log.items().size(), sent);
    ASSERT_GE(log.frames.size(), 3u);
    qint64 shortest = std::numeric_limits<qint64>::max();
    for (std::size_t i = 1; i < log.frames.size(); ++i)
      shortest = std::min(shortest, log.frames[i] - log.frames[i - 1]);
    // The frame that shows what came last comes from a coarse timer, which may fire up to a
    // twentieth early.
    if (turningOver)
      EXPECT_GE(shortest, LogFeed::kTurnOverFrameMs * 9 / 10);
    else
      EXPECT_LT(shortest, LogFeed::kTurnOverFrameMs * 9 / 10);
    EXPECT_GE(shortest, LogFeed::kFrameMs * 9 / 10);
  }
}

}  // namespace
}  // namespace porttool::reception
