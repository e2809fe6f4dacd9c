#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace porttool::log {

// The file a log is saved into, written in pieces as they are made. The system calls behind it
// live in one small unit per platform.
class LogFile {
 public:
  // Creates the file anew under `path` (0666 less the umask), or empties an existing one. Only a
  // regular file is taken: a folder, a pipe, a device or a socket is refused, and so is a
  // read-only location, which for the file system's own rules root would pass: an existing file
  // without any write bit, or a new file in a folder without any. Throws
  // Error("Cannot create file <path>"); nothing is written then. Paths are in the file system's
  // encoding.
  explicit LogFile(const std::string& path);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  // Closes the file if close() was not reached, without a word: the error that stopped the
  // save is already on its way.
  ~LogFile();

  // Writes all of `bytes`, or throws Error("Stream write error") and leaves in the file what
  // went out.
  void write(std::string_view bytes);

  // Closes the file; a write the file system deferred can still fail here, as
  // Error("Stream write error").
  void close();

  // Whether `path` names this very file now (through any link or other name).
  bool isFile(const std::string& path) const;

  // Empties the file again and writes from its start, for a later save into the same file; throws
  // Error("Cannot create file <path>") when the file will not be emptied.
  void rewind(const std::string& path);

 private:
  std::intptr_t handle_;
  // The file system's identity of the file: device and inode, or volume and file index.
  std::uint64_t volume_ = 0;
  std::uint64_t index_ = 0;
};

// Creates the file and writes the bytes to it, as LogFile does.
void saveLogFile(const std::string& path, std::string_view bytes);

}  // namespace porttool::log
