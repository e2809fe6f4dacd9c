#pragma once

#include "log/log_store.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace porttool::log {

class LogFile;

// Writes saved logs on a thread of its own, so that a long log never holds the thread that asks
// for the save. The file is created on the asking thread, so that a file that cannot be created
// is refused at once; only the writing waits in line. Saves are written one after the other in
// the order they were asked for, never two at once.
//
// The owner's side: `ended` is called (on the saver's thread) after every save has ended; the
// owner then calls takeEnded on its own thread. Every save ends exactly once.
class LogSaver {
 public:
  // How a save ended: `error` is empty when the file holds the whole text; otherwise it says
  // that the file is as it was before the save, or was not created.
  struct Outcome {
    std::string path;
    std::string error;
  };

  // What a save writes: it hands the file's bytes to `out` in pieces, on the saver's thread, so
  // it reads only what does not change meanwhile (an excerpt, copies). Errors it throws end the
  // save as a write error does.
  using Out = std::function<void(std::string_view)>;
  using Source = std::function<void(const Out& out)>;

  explicit LogSaver(std::function<void()> ended);
  LogSaver(const LogSaver&) = delete;
  LogSaver& operator=(const LogSaver&) = delete;
  ~LogSaver();  // finish()

  // Creates the file under `path` (LogFile has the errors, thrown here) and queues `text` for it.
  // A save into a file that an earlier save is still writing takes that file over: the earlier
  // save stops, and the file is emptied and gets this text, as if the earlier one had ended.
  // When no thread can be had, the text is written here and now.
  void save(const std::string& path, LogExcerpt text);
  // The same for what `source` makes; it goes, with what it holds, once the save has ended.
  void save(const std::string& path, Source source);

  // The saves that have ended since the last call, in order.
  std::vector<Outcome> takeEnded();

  // Saves asked for and not ended yet.
  std::size_t pending() const;

  // Waits until every queued save has ended, then stops the thread. Safe to call more than once;
  // a later save starts it again.
  void finish();

 private:
  struct Job {
    std::string path;
    std::shared_ptr<LogFile> file;
    Source source;
    bool rewind = false;  // the file was taken over from an earlier save
  };

  void run();
  void write(Job& job);
  void ended(Outcome outcome);
  // Whether a queued save writes into `file` after the one at hand.
  bool writtenLater(const std::shared_ptr<LogFile>& file) const;

  std::function<void()> ended_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::shared_ptr<LogFile> writing_;    // the file of the save under way
  std::atomic<bool> takenOver_{false};  // a later save took over the file under way
  bool stopping_ = false;
  std::size_t pending_ = 0;
  std::vector<Outcome> outcomes_;
  std::thread thread_;
};

}  // namespace porttool::log
