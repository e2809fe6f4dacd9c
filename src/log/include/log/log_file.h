#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace porttool::log {

// The file a log is saved into, written in pieces as they are made. The pieces go into a new
// file beside the target, which takes the target's place in one step only when close() has put
// all of it on the disk: a save cut short by an error, a full disk or a kill leaves the old file
// as it was (or, under a new name, no file at all) and never a shorter log that looks whole. The
// system calls behind it live in one small unit per platform.
class LogFile {
 public:
  // Makes ready to replace the file under `path` (a link leads to the file it names), or to
  // create it (0666 less the umask; a replacement keeps the old file's owner and bits). Only a
  // regular file is taken: a folder, a pipe, a device or a socket is refused, and so is a
  // read-only location, which for the file system's own rules root would pass: an existing file
  // without any write bit, or a folder without any, where the new file could not be made. Throws
  // Error("Cannot create file <path>"); nothing is touched then. Paths are in the file system's
  // encoding.
  explicit LogFile(const std::string& path);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  // Drops the new file if close() did not put it in place, without a word: the error that
  // stopped the save is already on its way.
  ~LogFile();

  // Writes all of `bytes`, or throws Error("Stream write error").
  void write(std::string_view bytes);

  // Puts what was written on the disk and in the target's place; a write the file system
  // deferred can still fail here, as Error("Stream write error"), and the target stays as it was.
  void close();

  // Whether the target was there when the save began, so that a failure leaves it as it was.
  bool replaces() const { return replaces_; }

  // Whether `path` names this save's target (through a link or a folder's other name).
  bool isFile(const std::string& path) const;

  // Drops what was written and starts again, for a later save into the same target; throws
  // Error("Cannot create file <path>") when the new file will not be emptied.
  void rewind(const std::string& path);

 private:
  std::intptr_t handle_;
  std::string target_;     // the target, its links and folder's links resolved
  std::string temporary_;  // the new file's name while it has one, beside the target
  bool replaces_ = false;
};

}  // namespace porttool::log
