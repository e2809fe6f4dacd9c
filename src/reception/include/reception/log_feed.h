#pragma once

#include "log/log_item.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace porttool::reception {

// What the feed puts its batches into: the receive log and the box that shows it.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Appends the batch by the line rule, all of it or (throwing) none of it. With followNow the
  // caret and the view go behind the new text at once, otherwise at the next followEnd().
  virtual void appendBatch(std::span<const log::LogItem> items, bool followNow) = 0;
  virtual void followEnd() = 0;
  // Whether the box paints: off while a flood is drained between two frames.
  virtual void setPainting(bool on) = 0;
  // Whether the box's last paint came after a page or more of new text: the text runs by faster
  // than anyone can read it.
  virtual bool turnedOver() const { return false; }
};

// Takes what the receive worker handed over into the log, in batches, on the window's thread.
// The worker wakes it (drain(), through a queued call) when the hand-off turns non-empty; when
// a batch leaves items behind, the feed comes back for them by itself on a later turn of the
// event loop, so a flood never stalls the window. The log follows its end and repaints at most
// once a frame (what arrives after a frame shows at the next one, within kFrameMs; within
// kTurnOverFrameMs while each frame comes after a page of new text), and batches are
// sized by how fast this machine appends them.
//
// Whatever a step throws is handed to the error boundary, and the feed comes back all the same:
// a batch taken from the hand-off stays with the feed until it is in the log, so no item is lost
// and reception never stops for good.
class LogFeed {
 public:
  // Moves up to `max` items, oldest first, to the end of `out`; returns how many.
  using Take = std::function<std::size_t(std::vector<log::LogItem>& out, std::size_t max)>;
  // Runs a step and shows what it throws (the window's error box).
  using Boundary = std::function<void(const std::function<void()>& step)>;

  // A sound first cap for one batch: big enough for megabytes a second, small enough that a
  // flood never keeps the window's thread from its other events for long.
  static constexpr std::size_t kFirstBatch = 32768;
  // No batch is larger, however fast this machine appends.
  static constexpr std::size_t kMaxBatch = std::size_t{1} << 20;
  // The log follows its end and repaints at most once in this many milliseconds.
  static constexpr qint64 kFrameMs = 40;
  // ... and at most once in this many while every frame turns the whole box over: a page of new
  // rows at each frame is more than anyone reads, and painting all of it afresh is what such a
  // line costs the window most. Slower text, typed echoes and replies keep the short frame.
  // What comes then shows with the first batch after this long, or this long after it came.
  static constexpr qint64 kTurnOverFrameMs = 160;
  // Takes follow each other no closer than this.
  static constexpr qint64 kTakeGapMs = 4;

  LogFeed(LogSink& sink, Take take, Boundary boundary);
  LogFeed(const LogFeed&) = delete;
  LogFeed& operator=(const LogFeed&) = delete;

  // Takes one batch into the log and arranges to come back when more may be waiting.
  void drain();

  // Items taken from the hand-off and not in the log yet (after a step that failed).
  std::size_t held() const { return batch_.size(); }

  // Out of memory: a step that found no memory stops the feed, so that one failure makes one
  // report and no loop of them; what it took stays with it, the rest in the hand-off (and the
  // port). resume() takes it up again, when memory may have come back (the log was cleared,
  // reception switched on).
  bool stalled() const { return stalled_; }
  void resume();

 private:
  void step();
  void showFrame();
  qint64 frameMs() const;

  LogSink& sink_;
  Take take_;
  Boundary boundary_;
  std::vector<log::LogItem> batch_;
  std::size_t batchLimit_ = kFirstBatch;
  QElapsedTimer frameClock_;
  QElapsedTimer lastTake_;
  QTimer more_;      // takes the rest of a flood on a later turn
  QTimer frameDue_;  // shows what came in since the last frame
  bool comeBack_ = false;
  bool draining_ = false;
  bool calledAgain_ = false;
  bool stalled_ = false;
};

}  // namespace porttool::reception
