#pragma once

#include "capture/bytes_file.h"
#include "capture/capture_events.h"
#include "capture/stamp.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace porttool::capture {

class CaptureFiles;
namespace detail {
class AppendFile;
}

struct RecorderOptions {
  std::string folder;  // made owner-only when missing
  std::string port;    // the port's name, for file names
  // A part's bytes file holds at most this much; the next byte starts a new part.
  std::uint64_t partLimit = std::uint64_t{1} << 30;
  // The captures folder's recordings together keep at most this much, oldest removed first;
  // none: 2 GiB, or a tenth of the free space at start when that is less.
  std::optional<std::uint64_t> keepTotal;
  Clock clock = systemNow;
  // Written data reaches stable storage within this time, and no more often.
  std::chrono::milliseconds flushGap{1000};
  // Recording has stopped: the path and the system's reason. Called once each time, on the
  // thread that met it; recording starts again by itself, in a new part, once writes succeed.
  std::function<void(const std::string& message)> failed;
  // Told where each numbered received byte went, for the log to read it there.
  std::shared_ptr<CaptureFiles> files;
};

// Records what the port gave and what happened to it: each chunk of received bytes appended to
// the part's bytes file with one write, its time, offset and length to the part's times file
// (chunks within one millisecond on one line, written when the next line is, or at the flush),
// and one line per event. Nothing is kept in memory; the files reach stable storage from a
// thread of the recorder's own that sleeps until something is written.
//
// Where a received chunk went.
struct Recorded {
  Stamp stamp;  // when it came
  // The part's bytes file that holds all of it, read back from `offset`; none when it was not
  // recorded whole (recording stopped, or the write failed).
  std::shared_ptr<const BytesFile> file;
  std::uint64_t offset = 0;
};

// Files: <local start>_<port>.bytes and .times in the folder, e.g. 2027-01-02T15-40-07_COM7;
// ls sorts them by start, and the name of the recording's first part is the recording's name.
class Recorder : public CaptureEvents {
 public:
  explicit Recorder(RecorderOptions options);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() override;  // "capture ended", flushed, closed

  // The reading thread's: the bytes as read, before anyone else sees them.
  // `number`: the first one's among all bytes read (see CaptureFiles), when they are numbered.
  Recorded received(const void* data, std::size_t size, bool hex,
                    std::optional<std::uint64_t> number = std::nullopt);

  void portOpened(std::string_view name, std::string_view device, std::uint32_t speed,
                  std::string_view line) override;
  void deviceGone() override;
  void deviceBack() override;
  void sent(std::string_view bytes) override;
  void modemLine(std::string_view line, bool on) override;
  void reception(bool on) override;

  // The recording's name (its first part's), and the part written now ("" while stopped).
  std::string name() const;
  std::string partPath() const;  // without ".bytes" / ".times"
  bool recording() const;
  // Flushes to stable storage so far.
  std::uint64_t flushes() const { return flushes_.load(); }
  const std::string& folder() const { return options_.folder; }

 private:
  void event(std::string_view what);
  void writeLine(const Stamp& stamp, const std::string& line);
  void writeReceived();
  bool ensureOpen(const Stamp& stamp, std::size_t size);
  bool openPart(const Stamp& stamp);
  void fail(const std::string& path, const std::string& reason);
  void noteClock(const Stamp& stamp);
  void markPending();
  void flushLoop();
  void tidy();

  RecorderOptions options_;
  mutable std::mutex mutex_;
  std::shared_ptr<detail::AppendFile> bytes_;
  std::shared_ptr<detail::AppendFile> times_;
  std::shared_ptr<const BytesFile> readBack_;  // the part's bytes file, for reading; may be none
  std::string name_;                           // the recording's
  std::string partBase_;                       // folder/<part name>
  int part_ = 0;
  std::int64_t partFile_ = -1;  // the part's bytes file among options_.files
  std::uint64_t partBytes_ = 0;
  std::int64_t partDay_ = 0;
  bool stopped_ = false;  // by a failure, until writes succeed again
  std::int64_t failedAtMono_ = 0;
  // The received chunks' line not written yet: more may join it.
  struct Received {
    bool any = false;
    Stamp stamp;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool hex = false;
  } rx_;
  bool haveClock_ = false;
  std::int64_t clockGap_ = 0;  // real minus monotonic at the last stamp

  std::condition_variable wake_;
  bool pending_ = false;
  bool ending_ = false;
  bool tidyDue_ = false;  // a part ended: the folder may hold too much
  std::atomic<std::uint64_t> flushes_{0};
  std::thread flusher_;
};

// A name as it may stand in a file name: letters, digits, "-" and "_" kept, the rest "_".
std::string fileNamePart(std::string_view name);

}  // namespace porttool::capture
