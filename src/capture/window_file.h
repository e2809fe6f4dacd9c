#pragma once

// A recording's bytes file as the log reads it, through the system's own calls: read-only
// windows mapped into the process.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace porttool::capture::detail {

class WindowFile {
 public:
  // Nothing when it can't be opened.
  static std::unique_ptr<WindowFile> open(const std::string& path) noexcept;
  WindowFile(const WindowFile&) = delete;
  WindowFile& operator=(const WindowFile&) = delete;
  ~WindowFile();

  // [offset, offset + size) mapped read-only, as long as the pointer lives, when the file holds
  // them all and those from `from` on equal `expected`; nothing otherwise. The pages read to
  // compare leave the process's resident set again (the page cache keeps them).
  std::shared_ptr<const std::uint8_t[]> map(std::uint64_t offset, std::size_t size,
                                            std::size_t from,
                                            const std::uint8_t* expected) noexcept;

 private:
  explicit WindowFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace porttool::capture::detail
