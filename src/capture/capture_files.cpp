/*
 * Keeps track of which received bytes lie where in the recording's files, and maps windows of
 * those files into memory. Recorded chunks join or extend a queue of stretches at its back,
 * lookups search it by byte number, and taken bytes leave at its front. The search relies on
 * stretches being added in rising number order. One mutex guards the queue and the file lists.
 */
#include "capture/capture_files.h"

#include "window_file.h"

#include <algorithm>
#include <new>

namespace porttool::capture {

CaptureFiles::CaptureFiles() = default;
CaptureFiles::~CaptureFiles() = default;

// The number returned indexes both paths_ and open_, so the two must grow together. The open_ slot
// stays null until map() first needs the file.
std::int64_t CaptureFiles::addFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  paths_.push_back(path);
  open_.emplace_back();
  return static_cast<std::int64_t>(paths_.size()) - 1;
}

void CaptureFiles::recorded(std::uint64_t number, std::int64_t file, std::uint64_t offset,
                            std::uint64_t count) noexcept {
  if (count == 0 || file < 0) return;
  std::lock_guard lock(mutex_);
  // Chunk after chunk of one file make one stretch.
  if (!stretches_.empty()) {
    // Both the number and the offset must follow on: after number 100, count 50, offset 0, a chunk
    // of 10 at number 150, offset 50 makes the count 60.
    Stretch& last = stretches_.back();
    if (last.file == file && last.number + last.count == number &&
        last.offset + last.count == offset) {
      last.count += count;
      return;
    }
  }
  try {
    stretches_.push_back({number, count, file, offset});
  } catch (const std::bad_alloc&) {
    // Those bytes lie in no file as far as the log knows: it keeps them.
  }
}

// The answer covers only the run that starts at number, so it may be shorter than count. With
// stretches 100 to 149 and 200 to 249, where(120, 100) gives 30 bytes at 20 past the first offset,
// and where(150, 100) gives 50 bytes with no file set.
log::ReceivedFiles::Place CaptureFiles::where(std::uint64_t number, std::uint64_t count) const {
  std::lock_guard lock(mutex_);
  // The first stretch that ends behind the number.
  const auto it =
      std::upper_bound(stretches_.begin(), stretches_.end(), number,
                       [](std::uint64_t n, const Stretch& s) { return n < s.number + s.count; });
  Place place;
  if (it == stretches_.end()) {
    place.count = count;
  } else if (it->number > number) {
    place.count = std::min(count, it->number - number);
  } else {
    place.file = it->file;
    place.offset = it->offset + (number - it->number);
    place.count = std::min(count, it->number + it->count - number);
  }
  return place;
}

std::shared_ptr<const std::uint8_t[]> CaptureFiles::map(std::int64_t file, std::uint64_t offset,
                                                        std::size_t size, std::size_t from,
                                                        const std::uint8_t* expected) noexcept {
  // The lock is let go while the file is opened, so recorded() need not wait for the disk. Two
  // threads may then both open it; the later one stays in open_, and each maps through its own
  // pointer.
  std::shared_ptr<detail::WindowFile> open;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    if (file < 0 || static_cast<std::size_t>(file) >= paths_.size()) return nullptr;
    open = open_[static_cast<std::size_t>(file)];
    if (!open) {
      try {
        path = paths_[static_cast<std::size_t>(file)];
      } catch (...) {
        return nullptr;
      }
    }
  }
  if (!open) {
    // Opened once and kept: the file may be removed by name later, its bytes stay readable.
    std::unique_ptr<detail::WindowFile> made = detail::WindowFile::open(path);
    if (!made) return nullptr;
    try {
      open = std::shared_ptr<detail::WindowFile>(std::move(made));
    } catch (...) {
      return nullptr;
    }
    std::lock_guard lock(mutex_);
    open_[static_cast<std::size_t>(file)] = open;
  }
  return open->map(offset, size, from, expected);
}

// Only whole stretches go: one of 50 bytes from 100 stays for taken(120) and goes for taken(150).
void CaptureFiles::taken(std::uint64_t number) noexcept {
  std::lock_guard lock(mutex_);
  while (!stretches_.empty() && stretches_.front().number + stretches_.front().count <= number)
    stretches_.pop_front();
}

std::size_t CaptureFiles::stretches() const {
  std::lock_guard lock(mutex_);
  return stretches_.size();
}

}  // namespace porttool::capture
