#pragma once

// The recorder's files, through the system's own calls: appended to, flushed to stable storage
// on demand, readable by their owner only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace porttool::capture::detail {

class AppendFile {
 public:
  // A new file (never one that exists), owner-only; nothing and the system's reason in `error`
  // when it can't be made.
  static std::unique_ptr<AppendFile> create(const std::string& path, std::string& error);
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // All of it, or false with the system's reason; `written` says how much went in all the same.
  bool write(const void* data, std::size_t size, std::size_t& written, std::string& error);
  // To stable storage.
  bool sync(std::string& error);

 private:
  explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Makes the folder and its missing parents, the ones made owner-only; false with the reason.
bool makeFolder(const std::string& path, std::string& error);

}  // namespace porttool::capture::detail
