/*
 * Maps each chunk as private anonymous pages, which start zeroed, and ties the length to the
 * shared pointer's deleter because munmap needs it; on glibc, free heap memory can be handed back
 * as well.
 */
#include "chunk_memory.h"

#include <sys/mman.h>

#include <new>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace porttool::log {

std::shared_ptr<std::uint8_t[]> newChunk(std::size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  try {
    return std::shared_ptr<std::uint8_t[]>(static_cast<std::uint8_t*>(memory),
                                           [bytes](std::uint8_t* p) { ::munmap(p, bytes); });
  } catch (...) {
    ::munmap(memory, bytes);
    throw;
  }
}

void returnFreeMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace porttool::log
