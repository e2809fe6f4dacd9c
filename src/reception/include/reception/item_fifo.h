#pragma once

#include "log/log_item.h"

#include <cstddef>
#include <vector>

namespace porttool::reception {

// First in, first out, in one ring of storage that doubles as the traffic needs, up to a fixed
// capacity: once grown, pushing and taking never allocate, whatever the data rate.
class ItemFifo {
 public:
  // A capacity of 0 is taken as 1.
  explicit ItemFifo(std::size_t capacity);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == capacity_; }
  std::size_t capacity() const { return capacity_; }

  // Only when not full.
  void push(log::LogItem item) {
    if (size_ == ring_.size()) grow();
    std::size_t at = head_ + size_;
    if (at >= ring_.size()) at -= ring_.size();
    ring_[at] = item;
    ++size_;
  }

  // Moves up to `max` items, oldest first, to the end of `out`; returns how many.
  std::size_t takeInto(std::vector<log::LogItem>& out, std::size_t max);

  // Empties the queue and gives its storage back.
  void clear();

 private:
  void grow();

  std::vector<log::LogItem> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::size_t capacity_;
};

}  // namespace porttool::reception
