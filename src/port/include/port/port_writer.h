#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace porttool::port {

class PortStream;

// Sends on a thread of its own, so that a long send to a slow line never holds the caller: each
// part is one Write (with the time-out of its own size, counted from when its turn comes), and
// the parts go out in exactly the order they were given.
class PortWriter {
 public:
  explicit PortWriter(PortStream& port);
  PortWriter(const PortWriter&) = delete;
  PortWriter& operator=(const PortWriter&) = delete;
  ~PortWriter();  // stop()

  // Queues one part behind everything given before. While the device is gone it writes nothing;
  // parts still waiting when it goes are dropped with it.
  void send(std::string part);

  // Told the bytes of each part as they went out, once its Write returned: all of it, or what a
  // Write cut short put on the line; nothing for a part dropped unsent. Called on the writer's
  // thread; a call under way when this is changed still ends with the one it began with.
  using Written = std::function<void(std::string_view bytes)>;
  void setWritten(Written written);

  // Bytes given and not yet written or dropped.
  std::size_t pending() const;

  // Ends the writing: parts still waiting are dropped and a Write under way is cut short; when
  // anything was left unsent, what waits in the system's output buffer is discarded too, so that
  // the close that follows never waits for a slow line to drain. Returns the bytes dropped. Safe
  // to call more than once.
  std::size_t stop();

 private:
  void run();
  void dropQueued();

  PortStream& port_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;
  std::size_t inFlight_ = 0;  // the size of the part being written
  std::size_t cutShort_ = 0;  // what the last part written after stop() left unsent
  bool stopping_ = false;
  Written written_;
  std::thread thread_;
};

}  // namespace porttool::port
