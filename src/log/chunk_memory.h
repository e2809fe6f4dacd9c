#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace porttool::log {

// Memory for one of the store's chunks, taken from the system by itself (a mapping of its own)
// and handed straight back to it when the last share goes, so that a cleared log's memory leaves
// the process instead of staying with the allocator. Throws std::bad_alloc.
std::shared_ptr<std::uint8_t[]> newChunk(std::size_t bytes);

// Hands what the allocator keeps free back to the system, where it can be asked to.
void returnFreeMemory();

}  // namespace porttool::log
