#include "reception/worker.h"

#include "port/port_stream.h"

#include <chrono>
#include <exception>
#include <system_error>

namespace porttool::reception {

namespace {
// Behind a read that brought no byte although the port said one was there, so that a device
// which keeps saying so can't take the processor.
constexpr std::chrono::milliseconds kIdlePause{1};
}  // namespace

TInRs::TInRs(port::PortStream& port, Events events, std::size_t capacity)
    : port_(port), events_(std::move(events)), fifo_(capacity) {
  try {
    thread_ = std::thread(&TInRs::Execute, this);
  } catch (const std::system_error&) {
    // No thread: reception stays off whatever the window shows.
  }
}

TInRs::TInRs(port::PortStream& port, ItemsWaiting itemsWaiting, std::size_t capacity)
    : TInRs(port, Events{std::move(itemsWaiting), {}, {}}, capacity) {}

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
}

void TInRs::Execute() {
  // Nothing may leave the thread: an exception here would end the process.
  std::string message;
  try {
    loop();
    return;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error";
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

void TInRs::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    // Paused, or the hand-off full: the bytes wait in the port, and the worker waits only for a
    // wake-up or the device going.
    const bool reading = receiving_ && !fifo_.full();
    lock.unlock();

    const port::PortEvent event = port_.wait(reading);
    if (event == port::PortEvent::Gone || event == port::PortEvent::Back) {
      if (events_.lineChanged) events_.lineChanged();
    }
    if (event != port::PortEvent::Input) {
      lock.lock();
      continue;
    }

    unsigned char byte = 0;
    const std::size_t got = port_.Read(&byte, 1);
    // The byte's format is the HEX state just after it was read.
    const bool hex = hex_.load(std::memory_order_relaxed);

    lock.lock();
    if (stop_) return;
    if (got != 1) {
      lock.unlock();
      std::this_thread::sleep_for(kIdlePause);
      lock.lock();
      continue;
    }
    // A byte read while reception was being switched off is still handed over.
    const bool turnsNonEmpty = fifo_.empty();
    fifo_.push(log::LogItem{byte, hex});
    if (turnsNonEmpty && events_.itemsWaiting) {
      lock.unlock();
      events_.itemsWaiting();
      lock.lock();
    }
  }
}

}  // namespace porttool::reception
