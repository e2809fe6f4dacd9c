#pragma once

#include "log/log_item.h"
#include "reception/item_fifo.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace porttool::port {
class PortStream;
}

namespace porttool::reception {

// The receive worker: reads the port one byte at a time while receiving is on and hands each
// byte, with the HEX state just after it was read, to the window's thread. It is also the port's
// reading thread: it notices a device that goes and opens it again when it is back.
//
// The consumer's side: itemsWaiting is called (on the worker's thread) exactly when the hand-off
// turns from empty to non-empty. The consumer then calls takeItems on its own thread; when that
// leaves items behind it must come back for them on its own (no further call comes until the
// hand-off has been emptied), and once it has emptied the hand-off the next item calls
// itemsWaiting again.
class TInRs {
 public:
  using ItemsWaiting = std::function<void()>;

  // What the worker tells its owner, each on the worker's thread.
  struct Events {
    ItemsWaiting itemsWaiting;
    // The device has gone, or is back (PortStream::present says which).
    std::function<void()> lineChanged;
    // An error ended the worker: it reads no more. Called once, with the error's message.
    std::function<void(const std::string&)> failed;
  };

  // Four million items: well over a minute of the fastest line, 8 MiB of memory at most (the
  // ring grows only as far as the traffic needs).
  static constexpr std::size_t kDefaultCapacity = 4u << 20;

  // Starts the thread, paused. A thread the system refuses leaves reception off, unreported.
  TInRs(port::PortStream& port, Events events, std::size_t capacity = kDefaultCapacity);
  TInRs(port::PortStream& port, ItemsWaiting itemsWaiting, std::size_t capacity = kDefaultCapacity);
  TInRs(const TInRs&) = delete;
  TInRs& operator=(const TInRs&) = delete;
  ~TInRs();  // stop()

  // On: reading starts at once. Off: takes effect at once; a byte already being read when it
  // comes is still handed over, but none that arrives afterwards.
  void setReceiving(bool on);
  void setHex(bool on) { hex_.store(on, std::memory_order_relaxed); }
  bool hex() const { return hex_.load(std::memory_order_relaxed); }

  // Whether the worker's thread runs (false when the system refused it, after stop, or after an
  // error ended it).
  bool running() const;

  // Moves up to `max` items, oldest first, to the end of `out`; returns how many.
  std::size_t takeItems(std::vector<log::LogItem>& out, std::size_t max);

  // Items handed over and not taken yet.
  std::size_t waiting() const;

  // Tells the worker to stop, wakes it and joins it. Afterwards nothing is handed over:
  // itemsWaiting is not called again and takeItems finds nothing. Safe to call more than once.
  void stop();

 private:
  void Execute();
  void loop();

  port::PortStream& port_;
  Events events_;
  std::atomic<bool> hex_{false};

  mutable std::mutex mutex_;
  bool receiving_ = false;
  bool stop_ = false;
  bool failed_ = false;
  ItemFifo fifo_;

  std::thread thread_;
};

}  // namespace porttool::reception
