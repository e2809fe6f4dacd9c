#include "reception/log_feed.h"

#include <algorithm>
#include <new>

namespace porttool::reception {

namespace {

// What one turn of the event loop may spend appending, and the bounds of a batch.
constexpr double kTurnBudgetNs = 8e6;
constexpr std::size_t kMinBatch = 4096;

}  // namespace

LogFeed::LogFeed(LogSink& sink, Take take, Boundary boundary)
    : sink_(sink), take_(std::move(take)), boundary_(std::move(boundary)) {
  // The name lets a profiler tell the feed's turns from other timers.
  more_.setObjectName(QStringLiteral("moreReceived"));
  more_.setSingleShot(true);
  QObject::connect(&more_, &QTimer::timeout, [this] { drain(); });
  frameDue_.setSingleShot(true);
  QObject::connect(&frameDue_, &QTimer::timeout, [this] { showFrame(); });
}

void LogFeed::showFrame() {
  if (draining_) return frameDue_.start(0);
  draining_ = true;
  boundary_([this] {
    sink_.setPainting(true);
    sink_.followEnd();
    frameClock_.start();
  });
  draining_ = false;
}

qint64 LogFeed::frameMs() const {
  return sink_.turnedOver() ? kTurnOverFrameMs : kFrameMs;
}

void LogFeed::resume() {
  if (!stalled_) return;
  stalled_ = false;
  drain();
}

void LogFeed::drain() {
  if (stalled_) return;
  // An error box shown by the boundary runs an event loop of its own, in which the worker's next
  // wake-up can arrive: that one only asks for another turn.
  if (draining_) {
    calledAgain_ = true;
    return;
  }
  // Items that trickle in are taken a few at a time, each take with a wake-up and an append of
  // its own: taking them a little later, together, costs the window less and shows the same.
  if (lastTake_.isValid() && batch_.empty()) {
    if (const qint64 since = lastTake_.elapsed(); since < kTakeGapMs) {
      more_.start(static_cast<int>(kTakeGapMs - since));
      return;
    }
  }
  lastTake_.start();
  draining_ = true;
  // Until a step has gone through, assume that it has to be taken again.
  comeBack_ = true;
  boundary_([this] {
    try {
      step();
    } catch (const std::bad_alloc&) {
      stalled_ = true;
      throw;
    }
  });
  draining_ = false;
  if (stalled_) return;
  // More may be waiting: come back on a later turn, so that the window stays responsive however
  // fast bytes arrive. Through a timer rather than a posted call: posted calls go before timers,
  // and a flood would hold the window's other timers back. Armed only here, after the boundary
  // (and any box it showed) is done, so a failing step never runs inside its own error box.
  if (comeBack_ || calledAgain_ || !batch_.empty()) more_.start(0);
  calledAgain_ = false;
}

void LogFeed::step() {
  bool more = true;  // a batch held from a failed step: the hand-off may hold more behind it
  if (batch_.empty()) {
    const std::size_t limit = batchLimit_;
    more = take_(batch_, limit) == limit;
  }
  // The log follows its end and repaints once a frame, not once a batch: drawing the box costs
  // more than appending a batch to it. What comes between two frames shows at the next one.
  const qint64 frameMs = this->frameMs();
  const bool frame = !frameClock_.isValid() || frameClock_.hasExpired(frameMs);
  sink_.setPainting(frame);
  if (!batch_.empty()) {
    QElapsedTimer appending;
    appending.start();
    sink_.appendBatch(batch_, frame);
    // A full batch tells how fast this machine puts items into the log: the next one is sized to
    // take about a turn's budget, so a slow machine stays responsive and a fast one spends less
    // on the cost every append has.
    if (more) {
      const double perItemNs = static_cast<double>(std::max<qint64>(appending.nsecsElapsed(), 1)) /
                               static_cast<double>(batch_.size());
      batchLimit_ =
          std::clamp(static_cast<std::size_t>(kTurnBudgetNs / perItemNs), kMinBatch, kMaxBatch);
    }
    batch_.clear();
  }
  if (frame) {
    sink_.followEnd();
    frameClock_.start();
    frameDue_.stop();
  } else if (!more && !frameDue_.isActive()) {
    // While frames turn the box over, a steady line brings its frames itself: the timer, set for
    // a whole frame from now, seldom has to wake the window.
    const qint64 due = frameMs == kFrameMs ? frameMs - frameClock_.elapsed() : frameMs;
    frameDue_.start(static_cast<int>(std::max<qint64>(due, 0)));
  }
  comeBack_ = more;
}

}  // namespace porttool::reception
