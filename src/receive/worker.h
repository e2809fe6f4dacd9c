#pragma once

#include "receive/item_fifo.h"
#include "receive/log_item.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace porttool::port {
class PortStream;
}

namespace porttool::receive {

// The receive worker: reads the port one byte at a time while receiving is on and hands each
// byte, with the HEX state just after it was read, to the window's thread.
//
// The consumer's side: ItemsWaiting is called (on the worker's thread) exactly when the
// hand-off turns from empty to non-empty. The consumer then calls TakeItems on its own thread;
// when that leaves items behind it must come back for them on its own (no further call comes
// until the hand-off has been emptied), and once it has emptied the hand-off the next item
// calls ItemsWaiting again.
class TInRs {
 public:
  using ItemsWaiting = std::function<void()>;

  // Four million items: well over a minute of the fastest line, 8 MiB of memory at most (the
  // ring grows only as far as the traffic needs).
  static constexpr std::size_t kDefaultCapacity = 4u << 20;

  // Starts the thread, paused. A thread the system refuses leaves reception off, unreported.
  TInRs(port::PortStream& port, ItemsWaiting itemsWaiting, std::size_t capacity = kDefaultCapacity);
  TInRs(const TInRs&) = delete;
  TInRs& operator=(const TInRs&) = delete;
  ~TInRs();  // Stop()

  // On: reading starts (the worker wakes if it waits). Off: takes effect after the read under
  // way, whose byte is still handed over.
  void SetReceiving(bool on);
  void SetHex(bool on) { hex_.store(on, std::memory_order_relaxed); }
  bool hex() const { return hex_.load(std::memory_order_relaxed); }

  // Whether the worker's thread runs (false when the system refused it, or after Stop).
  bool running() const;

  // Moves up to `max` items, oldest first, to the end of `out`; returns how many.
  std::size_t TakeItems(std::vector<LogItem>& out, std::size_t max);

  // Items handed over and not taken yet.
  std::size_t waiting() const;

  // Tells the worker to stop, wakes it and joins it (a read under way returns within its
  // time-out, 55 ms). Afterwards nothing is handed over: ItemsWaiting is not called again and
  // TakeItems finds nothing. Safe to call more than once.
  void Stop();

 private:
  void Execute();

  port::PortStream& port_;
  ItemsWaiting itemsWaiting_;
  std::atomic<bool> hex_{false};

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // receiving switched on, room in the hand-off, or stop
  bool receiving_ = false;
  bool stop_ = false;
  ItemFifo fifo_;

  std::thread thread_;
};

}  // namespace porttool::receive
