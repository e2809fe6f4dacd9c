/*
 * Passes garbage through a locked queue to one worker thread, which the first release starts and
 * the destructor joins. The worker ends just when the queue is empty, so the stop flag never cuts
 * off what is still waiting.
 */
#include "releaser.h"

#include "chunk_memory.h"

#include <system_error>
#include <utility>

namespace porttool::log {

Releaser::~Releaser() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Releaser::release(std::shared_ptr<void> garbage) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread(&Releaser::run, this);
      } catch (const std::system_error&) {
      }
    }
    if (thread_.joinable()) {
      queue_.push_back(std::move(garbage));
      garbage = nullptr;
    }
  }
  if (garbage) {
    garbage.reset();
    returnFreeMemory();
  } else {
    wake_.notify_one();
  }
}

void Releaser::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;
    std::shared_ptr<void> garbage = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked while the memory goes, so that release() can queue more without waiting for it.
    lock.unlock();
    garbage.reset();
    returnFreeMemory();
    lock.lock();
  }
}

}  // namespace porttool::log
