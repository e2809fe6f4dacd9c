#pragma once

#include "log/log_item.h"
#include "reception/item_fifo.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace porttool::port {
class PortStream;
}
namespace porttool::capture {
class BytesFile;
class Recorder;
struct Recorded;
}  // namespace porttool::capture

namespace porttool::reception {

// The receive worker: reads what the port has, a chunk at a time, writes it into the recording
// (when there is one) and only then hands each byte, with the HEX state just after it was read,
// to the window's thread. It is also the port's reading thread: it notices a device that goes
// and opens it again when it is back.
//
// Once told whether to record (setRecorder), it reads on while reception is off, or while the
// hand-off is full: what comes is held and handed over in order, with the HEX state of that
// moment, when reception is on again. Bytes the recording holds are held there and read back
// from its file when they show, so that holding costs no memory however long the pause; the
// rest (not recording, or a write that failed) are held in memory up to a limit, and beyond it
// bytes wait in the port.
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
  // Held bytes in memory, at most: what a paused reception may keep from the port's buffer when
  // the recording can't hold them.
  static constexpr std::size_t kDefaultHoldLimit = std::size_t{256} << 20;

  // Starts the thread, paused. A thread the system refuses leaves reception off, unreported.
  TInRs(port::PortStream& port, Events events, std::size_t capacity = kDefaultCapacity,
        std::size_t holdLimit = kDefaultHoldLimit);
  TInRs(const TInRs&) = delete;
  TInRs& operator=(const TInRs&) = delete;
  ~TInRs();  // stop()

  // On: reading starts at once. Off: takes effect at once; a byte already being read when it
  // comes is still handed over, but none that arrives afterwards.
  void setReceiving(bool on);
  void setHex(bool on) { hex_.store(on, std::memory_order_relaxed); }
  bool hex() const { return hex_.load(std::memory_order_relaxed); }

  // What is read is written into `recorder` before it is handed over; none: nothing recorded.
  // Until the first call the worker reads only while receiving (the bytes wait in the port), so
  // that a recording begun at start-up misses nothing; from then on it reads always.
  void setRecorder(std::shared_ptr<capture::Recorder> recorder);

  // Bytes read and not handed over yet (reception off, or the hand-off full), in memory or in
  // the recording.
  std::uint64_t held() const;
  // Held bytes in memory, at most, from now on (the window lowers it to none when memory runs out,
  // and puts it back); a recording that writes still holds what comes.
  void setHoldLimit(std::size_t limit);

  // Chunks read so far: each is one write into the recording and one hand-over. What a flood
  // costs per byte goes with how many bytes a chunk brings.
  std::uint64_t chunksRead() const;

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
  // Under the lock, which it may drop to tell the consumer.
  void handOverHeld(std::unique_lock<std::mutex>& lock);
  void handOver(std::unique_lock<std::mutex>& lock, const unsigned char* bytes, std::size_t count,
                bool hex);

  port::PortStream& port_;
  Events events_;
  std::atomic<bool> hex_{false};

  mutable std::mutex mutex_;
  bool receiving_ = false;
  bool stop_ = false;
  bool failed_ = false;
  ItemFifo fifo_;
  std::size_t holdLimit_;
  // Held bytes in the order they came: runs of a bytes file, or of memory.
  struct HeldRun {
    std::shared_ptr<const capture::BytesFile> file;  // none: in `bytes`
    std::uint64_t offset = 0;                        // of the next byte, in the file or `bytes`
    std::uint64_t length = 0;                        // left to hand over
    std::string bytes;
  };
  void hold(const capture::Recorded& where, const unsigned char* bytes, std::size_t count);
  std::deque<HeldRun> held_;
  std::uint64_t heldTotal_ = 0;
  std::size_t heldInMemory_ = 0;
  std::vector<unsigned char> readBack_;  // what was last read back from the recording
  bool recorderSet_ = false;
  std::shared_ptr<capture::Recorder> recorder_;
  std::uint64_t readCount_ = 0;
  std::uint64_t chunksRead_ = 0;

  std::thread thread_;
};

}  // namespace porttool::reception
