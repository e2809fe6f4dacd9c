#include "reception/worker.h"

#include "base/boundary.h"
#include "capture/recorder.h"
#include "port/port_stream.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

namespace porttool::reception {

namespace {
// Behind a read that brought no byte although the port said one was there, so that a device
// which keeps saying so can't take the processor.
constexpr std::chrono::milliseconds kIdlePause{1};
// Held bytes are handed over, and read back from the recording, this many at a time.
constexpr std::size_t kReadBack = 64 * 1024;
}  // namespace

TInRs::TInRs(port::PortStream& port, Events events, std::size_t capacity, std::size_t holdLimit)
    : port_(port), events_(std::move(events)), fifo_(capacity), holdLimit_(holdLimit) {
  try {
    thread_ = std::thread(&TInRs::Execute, this);
  } catch (const std::system_error&) {
    // No thread: reception stays off whatever the window shows.
  }
}

TInRs::~TInRs() {
  stop();
}

void TInRs::setReceiving(bool on) {
  {
    std::lock_guard lock(mutex_);
    receiving_ = on;
  }
  port_.wake();
}

void TInRs::setRecorder(std::shared_ptr<capture::Recorder> recorder) {
  {
    std::lock_guard lock(mutex_);
    recorder_ = std::move(recorder);
    recorderSet_ = true;
  }
  port_.wake();
}

void TInRs::setHoldLimit(std::size_t limit) {
  {
    std::lock_guard lock(mutex_);
    holdLimit_ = limit;
  }
  port_.wake();
}

std::uint64_t TInRs::held() const {
  std::lock_guard lock(mutex_);
  return heldTotal_;
}

std::uint64_t TInRs::chunksRead() const {
  std::lock_guard lock(mutex_);
  return chunksRead_;
}

bool TInRs::running() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable() && !stop_ && !failed_;
}

std::size_t TInRs::takeItems(std::vector<log::LogItem>& out, std::size_t max) {
  std::size_t taken = 0;
  bool wasFull = false;
  {
    std::lock_guard lock(mutex_);
    wasFull = fifo_.full();
    taken = fifo_.takeInto(out, max);
  }
  if (wasFull && taken > 0) port_.wake();
  return taken;
}

std::size_t TInRs::waiting() const {
  std::lock_guard lock(mutex_);
  return fifo_.size();
}

void TInRs::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  port_.wake();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::lock_guard lock(mutex_);
  fifo_.clear();
  held_.clear();
  held_.shrink_to_fit();
  heldTotal_ = 0;
  heldInMemory_ = 0;
  recorder_.reset();
}

void TInRs::Execute() {
  // Nothing may leave the thread: an exception here would end the process.
  std::string message;
  try {
    loop();
    return;
  } catch (...) {
    // No memory in the system's words, as the window's boundary has it.
    message = currentErrorText();
  }
  {
    std::lock_guard lock(mutex_);
    failed_ = true;
    if (stop_) return;
  }
  try {
    if (events_.failed) events_.failed(message);
  } catch (...) {
    // Nowhere left to tell it.
  }
}

void TInRs::handOver(std::unique_lock<std::mutex>& lock, const unsigned char* bytes,
                     std::size_t count, bool hex) {
  const bool turnsNonEmpty = fifo_.empty();
  for (std::size_t i = 0; i < count; ++i) fifo_.push(log::LogItem{bytes[i], hex});
  if (count > 0 && turnsNonEmpty && events_.itemsWaiting) {
    lock.unlock();
    events_.itemsWaiting();
    lock.lock();
  }
}

void TInRs::hold(const capture::Recorded& where, const unsigned char* bytes, std::size_t count) {
  if (count == 0) return;
  heldTotal_ += count;
  if (where.file) {
    if (!held_.empty() && held_.back().file == where.file &&
        held_.back().offset + held_.back().length == where.offset) {
      held_.back().length += count;
    } else {
      held_.push_back(HeldRun{where.file, where.offset, count, {}});
    }
    return;
  }
  heldInMemory_ += count;
  // Runs of a few chunks each, so that a trickle costs no run per byte and a long hold gives its
  // memory back as it shows.
  if (held_.empty() || held_.back().file || held_.back().bytes.size() >= kReadBack) {
    held_.push_back(HeldRun{nullptr, 0, 0, {}});
    held_.back().bytes.reserve(std::min(kReadBack, holdLimit_));
  }
  HeldRun& run = held_.back();
  run.bytes.append(reinterpret_cast<const char*>(bytes), count);
  run.length += count;
}

void TInRs::handOverHeld(std::unique_lock<std::mutex>& lock) {
  while (receiving_ && !held_.empty() && !fifo_.full()) {
    HeldRun& run = held_.front();
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({run.length, fifo_.capacity() - fifo_.size(), kReadBack}));
    const unsigned char* from =
        reinterpret_cast<const unsigned char*>(run.bytes.data()) + run.offset;
    if (run.file) {
      // Read back without the lock: the consumer goes on taking meanwhile. Only this thread
      // changes what is held.
      readBack_.resize(n);
      const std::shared_ptr<const capture::BytesFile> file = run.file;
      const std::uint64_t offset = run.offset;
      lock.unlock();
      file->read(offset, readBack_.data(), n);
      lock.lock();
      if (stop_ || !receiving_) return;
      from = readBack_.data();
    }
    // Held bytes show in the HEX state of the moment they show.
    const bool hex = hex_.load(std::memory_order_relaxed);
    const bool turnsNonEmpty = fifo_.empty();
    for (std::size_t i = 0; i < n; ++i) fifo_.push(log::LogItem{from[i], hex});
    run.offset += n;
    run.length -= n;
    heldTotal_ -= n;
    if (!run.file) heldInMemory_ -= n;
    if (run.length == 0) held_.pop_front();
    if (held_.empty()) held_.shrink_to_fit();
    if (turnsNonEmpty && events_.itemsWaiting) {
      lock.unlock();
      events_.itemsWaiting();
      lock.lock();
      if (stop_) return;
    }
  }
}

void TInRs::loop() {
  std::vector<unsigned char> chunk(port::PortStream::kInputBufferSize);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    handOverHeld(lock);
    if (stop_) return;
    // Paused with nothing decided yet about recording, or all the room for held bytes taken:
    // the bytes wait in the port, and the worker waits only for a wake-up or the device going.
    // A recording that writes holds them on disk, as much as comes; one chunk more may then
    // land in memory if its write fails.
    const std::shared_ptr<capture::Recorder> recorder = recorder_;
    const bool onDisk = recorder && recorder->recording();
    const bool reading =
        (onDisk || heldInMemory_ < holdLimit_) && (recorderSet_ || (receiving_ && !fifo_.full()));
    const std::size_t room = !reading ? 0
                             : onDisk ? chunk.size()
                                      : std::min(chunk.size(), holdLimit_ - heldInMemory_);
    lock.unlock();

    const port::PortEvent event = port_.wait(reading);
    if (event == port::PortEvent::Gone || event == port::PortEvent::Back) {
      if (recorder) {
        if (event == port::PortEvent::Gone)
          recorder->deviceGone();
        else
          recorder->deviceBack();
      }
      if (events_.lineChanged) events_.lineChanged();
    }
    if (event != port::PortEvent::Input) {
      lock.lock();
      continue;
    }

    // One byte, waiting for it if need be, then what the port's buffer holds besides, then
    // whatever else has come by now, up to a chunk: never a wait, never more than the system
    // gave. A flood comes in a few large chunks, not many of a terminal's few KiB, and the
    // recording writes each in one call, as much cheaper as it is larger.
    std::size_t got = port_.Read(chunk.data(), 1);
    if (got == 1) {
      const std::size_t more = std::min({port_.buffered(), chunk.size() - 1, room - 1});
      if (more > 0) got += port_.Read(chunk.data() + 1, more);
      if (got < room) got += port_.readWaiting(chunk.data() + got, room - got);
    }
    // The bytes' format is the HEX state just after they were read.
    const bool hex = hex_.load(std::memory_order_relaxed);
    // On disk before anyone sees them.
    const capture::Recorded where = recorder && got > 0
                                        ? recorder->received(chunk.data(), got, hex, readCount_)
                                        : capture::Recorded{capture::systemNow(), nullptr, 0};

    lock.lock();
    if (stop_) return;
    if (got == 0) {
      lock.unlock();
      std::this_thread::sleep_for(kIdlePause);
      lock.lock();
      continue;
    }
    ++chunksRead_;
    readCount_ += got;
    // A chunk read while reception was being switched off is held for the next time it is on.
    std::size_t direct = 0;
    if (receiving_ && held_.empty()) direct = std::min(got, fifo_.capacity() - fifo_.size());
    capture::Recorded rest = where;
    rest.offset += direct;
    hold(rest, chunk.data() + direct, got - direct);
    handOver(lock, chunk.data(), direct, hex);
  }
}

}  // namespace porttool::reception
