#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace porttool::log {

// Lets go of what a cleared log held on a thread of its own: handing a few gigabytes back to the
// system takes a good part of a second, which the thread that clears must not wait for. Once
// they are gone, the allocator's own free memory goes back too.
class Releaser {
 public:
  Releaser() = default;
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;
  // Waits until everything handed over is gone.
  ~Releaser();

  // Takes the last share in `garbage` and lets it go later. Where no thread can be had it goes
  // here and now.
  void release(std::shared_ptr<void> garbage);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<void>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace porttool::log
