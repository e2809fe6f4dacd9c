/*
 * Checks the bounded item queue by pushing and taking items through its public calls. One test
 * mirrors random traffic in a deque, and two short ones pin down the full and cleared states. Each
 * push stays within the capacity, so pushing into a full queue is not exercised.
 */
#include "reception/item_fifo.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace porttool::reception {
namespace {

log::LogItem item(unsigned n) {
  // The byte wraps at 256 and the flag flips with each wrap, so items repeat only after 512:
  // item(300) is byte 44 with the flag set, item(44) the same byte without it.
  return {static_cast<std::uint8_t>(n), (n / 256) % 2 == 1};
}

TEST(ReceiveItemFifo, KeepsOrderAcrossGrowthAndWrapAround) {
  // Random pushes and takes against a plain deque, with capacities that are and are not
  // multiples of the ring's first size.
  for (const std::size_t capacity : {1u, 2u, 16u, 4096u, 5000u, 20000u}) {
    ItemFifo fifo(capacity);
    std::deque<log::LogItem> reference;
    std::mt19937 rng(static_cast<unsigned>(capacity));
    unsigned next = 0;
    for (int step = 0; step < 20000; ++step) {
      // Pushes average 350 a step against 300 asked for below, so even the largest capacity fills
      // up during the run.
      const int pushes = std::uniform_int_distribution<int>(0, 700)(rng);
      for (int i = 0; i < pushes && !fifo.full(); ++i) {
        fifo.push(item(next));
        reference.push_back(item(next));
        ++next;
      }
      ASSERT_EQ(fifo.size(), reference.size());
      ASSERT_LE(fifo.size(), capacity);
      std::vector<log::LogItem> out{item(999)};  // taken items go behind what is there
      const std::size_t max = std::uniform_int_distribution<std::size_t>(0, 600)(rng);
      const std::size_t taken = fifo.takeInto(out, max);
      ASSERT_EQ(taken, std::min(max, reference.size()));
      ASSERT_EQ(out.size(), taken + 1);
      for (std::size_t i = 0; i < taken; ++i) {
        ASSERT_EQ(out[i + 1], reference.front()) << "capacity " << capacity << " step " << step;
        reference.pop_front();
      }
    }
  }
}

TEST(ReceiveItemFifo, FullAtCapacity) {
  ItemFifo fifo(3);
  EXPECT_TRUE(fifo.empty());
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_FALSE(fifo.full());
    fifo.push(item(i));
  }
  EXPECT_TRUE(fifo.full());
  std::vector<log::LogItem> out;
  EXPECT_EQ(fifo.takeInto(out, 1), 1u);
  EXPECT_FALSE(fifo.full());
  // Goes in behind items 1 and 2, so the next take returns three although ten are asked for.
  fifo.push(item(3));
  EXPECT_EQ(fifo.takeInto(out, 10), 3u);
  EXPECT_EQ(out, (std::vector<log::LogItem>{item(0), item(1), item(2), item(3)}));
}

TEST(ReceiveItemFifo, ClearEmptiesAndStaysUsable) {
  ItemFifo fifo(100);
  for (unsigned i = 0; i < 50; ++i) fifo.push(item(i));
  fifo.clear();
  EXPECT_TRUE(fifo.empty());
  std::vector<log::LogItem> out;
  EXPECT_EQ(fifo.takeInto(out, 10), 0u);
  fifo.push(item(5));
  EXPECT_EQ(fifo.takeInto(out, 10), 1u);
  EXPECT_EQ(out.front(), item(5));
}

}  // namespace
}  // namespace porttool::reception
