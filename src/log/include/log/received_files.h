#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace porttool::log {

// Files that hold received bytes in the order they came, where the log can read them instead of
// keeping a copy of its own: the store maps a file's bytes read-only, a window at a time, once it
// has them all, and lets its own copy go. Received bytes are numbered from 0 in the order they
// are handed to the log (the order they were read); the numbers are the files' business, not
// the log's positions. Calls come from the log's thread; the files may grow meanwhile.
class ReceivedFiles {
 public:
  // Windows start at multiples of this in a file.
  static constexpr std::size_t kWindow = std::size_t{1} << 20;

  virtual ~ReceivedFiles() = default;

  // Where received byte `number` lies: a file (0 and up) and the offset in it, and how many of
  // the `count` bytes from it on lie there in a row (at least one). file < 0: in no file; count
  // is then how many from it on lie in none.
  struct Place {
    std::int64_t file = -1;
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
  };
  virtual Place where(std::uint64_t number, std::uint64_t count) const = 0;

  // Bytes [offset, offset + size) of `file`, offset a multiple of kWindow, through a read-only
  // mapping that lasts as long as the pointer does; but only when those from `from` on equal
  // `expected` (size - from of them), so that a mapping never shows other bytes than the log
  // had. Nothing when they differ or can't be mapped. Comparing leaves none of the file's pages
  // with the process. Never throws.
  virtual std::shared_ptr<const std::uint8_t[]> map(std::int64_t file, std::uint64_t offset,
                                                    std::size_t size, std::size_t from,
                                                    const std::uint8_t* expected) noexcept = 0;

  // The log asks about no byte numbered below `number` again.
  virtual void taken(std::uint64_t number) noexcept = 0;
};

}  // namespace porttool::log
