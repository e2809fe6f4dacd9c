#include "receive/worker.h"

#include "port/port_stream.h"

#include <chrono>
#include <system_error>

namespace porttool::receive {

namespace {
// Behind a read that brought no byte, so a read that fails at once can't take the processor.
constexpr std::chrono::milliseconds kIdlePause{1};
}  // namespace

TInRs::TInRs(port::PortStream& port, ItemsWaiting itemsWaiting, std::size_t capacity)
    : port_(port), itemsWaiting_(std::move(itemsWaiting)), fifo_(capacity) {
  try {
    thread_ = std::thread(&TInRs::Execute, this);
  } catch (const std::system_error&) {
    // No thread: reception stays off whatever the window shows.
  }
}

TInRs::~TInRs() {
  Stop();
}

void TInRs::SetReceiving(bool on) {
  {
    std::lock_guard lock(mutex_);
    receiving_ = on;
  }
  wake_.notify_all();
}

bool TInRs::running() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable() && !stop_;
}

std::size_t TInRs::TakeItems(std::vector<LogItem>& out, std::size_t max) {
  std::size_t taken = 0;
  bool wasFull = false;
  {
    std::lock_guard lock(mutex_);
    wasFull = fifo_.full();
    taken = fifo_.takeInto(out, max);
  }
  if (wasFull && taken > 0) wake_.notify_all();
  return taken;
}

std::size_t TInRs::waiting() const {
  std::lock_guard lock(mutex_);
  return fifo_.size();
}

void TInRs::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::lock_guard lock(mutex_);
  fifo_.clear();
}

void TInRs::Execute() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Paused, or the hand-off full: the bytes wait in the port, and so does the worker, blocked.
    wake_.wait(lock, [this] { return stop_ || (receiving_ && !fifo_.full()); });
    if (stop_) return;
    lock.unlock();

    unsigned char byte = 0;
    const std::size_t got = port_.Read(&byte, 1);
    // The byte's format is the HEX state just after it was read.
    const bool hex = hex_.load(std::memory_order_relaxed);

    lock.lock();
    if (stop_) return;
    if (got != 1) {
      wake_.wait_for(lock, kIdlePause, [this] { return stop_; });
      continue;
    }
    // A byte read while reception was being switched off is still handed over.
    const bool turnsNonEmpty = fifo_.empty();
    fifo_.push(LogItem{byte, hex});
    if (turnsNonEmpty && itemsWaiting_) {
      lock.unlock();
      itemsWaiting_();
      lock.lock();
    }
  }
}

}  // namespace porttool::receive
