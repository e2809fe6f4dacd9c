#pragma once

#include "log/received_files.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace porttool::capture {

namespace detail {
class WindowFile;
}

// The bytes files of this run's recordings as the log reads them: which received byte lies
// where (told by the recorder as it writes them) and read-only windows of those files. One for
// the program's life, kept by whoever owns the log; each recording begun meanwhile adds its
// parts. A byte the recorder could not write, or read while nothing recorded, lies in no file.
class CaptureFiles final : public log::ReceivedFiles {
 public:
  CaptureFiles();
  CaptureFiles(const CaptureFiles&) = delete;
  CaptureFiles& operator=(const CaptureFiles&) = delete;
  ~CaptureFiles() override;

  // The recorder's: a part's bytes file has begun; its number for recorded().
  std::int64_t addFile(const std::string& path);
  // The recorder's, on the reading thread: received bytes [number, number + count) lie in
  // `file` from `offset` on. Told in the order they were read. Without the memory to keep that,
  // the log keeps those bytes itself.
  void recorded(std::uint64_t number, std::int64_t file, std::uint64_t offset,
                std::uint64_t count) noexcept;

  Place where(std::uint64_t number, std::uint64_t count) const override;
  std::shared_ptr<const std::uint8_t[]> map(std::int64_t file, std::uint64_t offset,
                                            std::size_t size, std::size_t from,
                                            const std::uint8_t* expected) noexcept override;
  void taken(std::uint64_t number) noexcept override;

  // Stretches of numbers told and not taken yet (tests: what it keeps).
  std::size_t stretches() const;

 private:
  struct Stretch {
    std::uint64_t number;
    std::uint64_t count;
    std::int64_t file;
    std::uint64_t offset;
  };
  mutable std::mutex mutex_;
  std::deque<Stretch> stretches_;
  std::vector<std::string> paths_;
  // Opened at the first window asked of them.
  std::vector<std::shared_ptr<detail::WindowFile>> open_;
};

}  // namespace porttool::capture
