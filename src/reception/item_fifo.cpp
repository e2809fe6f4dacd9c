/*
 * Keeps the queued items in a ring, size_ of them from head_ on and wrapping past the end, in a
 * vector that grow() doubles up to capacity_ and clear() frees.
 */
#include "reception/item_fifo.h"

#include <algorithm>

namespace porttool::reception {

namespace {
constexpr std::size_t kFirstRing = 4096;
}

ItemFifo::ItemFifo(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void ItemFifo::grow() {
  // With a capacity of 10000 the sizes run 4096, 8192, 10000.
  const std::size_t newSize =
      ring_.empty() ? std::min(kFirstRing, capacity_) : std::min(ring_.size() * 2, capacity_);
  std::vector<log::LogItem> bigger(newSize);
  // Unrolled into the new ring from its start.
  const std::size_t firstPart = std::min(size_, ring_.size() - head_);
  std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(head_), firstPart, bigger.begin());
  std::copy_n(ring_.begin(), size_ - firstPart,
              bigger.begin() + static_cast<std::ptrdiff_t>(firstPart));
  ring_ = std::move(bigger);
  head_ = 0;
}

std::size_t ItemFifo::takeInto(std::vector<log::LogItem>& out, std::size_t max) {
  const std::size_t n = std::min(max, size_);
  const std::size_t firstPart = std::min(n, ring_.size() - head_);
  const auto head = ring_.begin() + static_cast<std::ptrdiff_t>(head_);
  out.insert(out.end(), head, head + static_cast<std::ptrdiff_t>(firstPart));
  out.insert(out.end(), ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(n - firstPart));
  head_ += n;
  // n is at most the ring's size, so one subtraction brings head_ back in range: 4000 + 200 in a
  // ring of 4096 gives 104.
  if (head_ >= ring_.size()) head_ -= ring_.size();
  size_ -= n;
  if (size_ == 0) head_ = 0;
  return n;
}

void ItemFifo::clear() {
  // Swapping frees the memory, which vector::clear() would keep.
  std::vector<log::LogItem>().swap(ring_);
  head_ = 0;
  size_ = 0;
}

}  // namespace porttool::reception
