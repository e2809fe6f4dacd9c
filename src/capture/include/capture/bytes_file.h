#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace porttool::capture {

// A part's bytes file opened for reading beside the recorder's writes: what has been written is
// read back by its offset at once, while the part is still growing, and stays readable through
// this handle after the recording ends.
class BytesFile {
 public:
  // Nothing, and the system's reason in `error`, when it can't be opened.
  static std::shared_ptr<BytesFile> open(const std::string& path, std::string& error);
  BytesFile(const BytesFile&) = delete;
  BytesFile& operator=(const BytesFile&) = delete;
  ~BytesFile();

  const std::string& path() const { return path_; }

  // Exactly `size` bytes from `offset`; throws Error "Cannot read file <path>: <reason>" when the
  // system refuses or the file holds fewer.
  void read(std::uint64_t offset, void* data, std::size_t size) const;

 private:
  BytesFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_;
  std::string path_;
};

}  // namespace porttool::capture
