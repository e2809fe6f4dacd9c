/*
 * Takes each chunk as zeroed, writable pages from VirtualAlloc and returns it whole in the
 * deleter; MEM_RELEASE requires size 0, so unlike a mapping it needs no remembered length.
 */
#include "chunk_memory.h"

#include <windows.h>

#include <new>

namespace porttool::log {

std::shared_ptr<std::uint8_t[]> newChunk(std::size_t bytes) {
  void* memory = ::VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  try {
    return std::shared_ptr<std::uint8_t[]>(static_cast<std::uint8_t*>(memory), [](std::uint8_t* p) {
      ::VirtualFree(p, 0, MEM_RELEASE);
    });
  } catch (...) {
    ::VirtualFree(memory, 0, MEM_RELEASE);
    throw;
  }
}

void returnFreeMemory() {
  ::HeapCompact(::GetProcessHeap(), 0);
}

}  // namespace porttool::log
