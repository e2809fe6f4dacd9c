#include "log/log_saver.h"

#include "log/log_file.h"

#include "base/boundary.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace porttool::log {

namespace {

// Ends a save whose file a later save has taken over.
struct TakenOver {};

// A save that fails leaves the target as it was; the message says which way.
std::string unsaved(const char* error, const std::string& path, const LogFile& file) {
  return std::string(error) + ": " + path +
         (file.replaces() ? " is as it was before the save" : " was not created");
}

}  // namespace

LogSaver::LogSaver(std::function<void()> ended) : ended_(std::move(ended)) {}

LogSaver::~LogSaver() {
  finish();
}

bool LogSaver::writtenLater(const std::shared_ptr<LogFile>& file) const {
  return std::any_of(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.file == file; });
}

void LogSaver::save(const std::string& path, LogExcerpt text) {
  save(path, [text = std::move(text)](const Out& out) { text.bytes(out); });
}

void LogSaver::save(const std::string& path, Source source) {
  Job job{path, nullptr, std::move(source), false};
  bool inline_ = false;
  {
    // Finding the file and queueing behind it in one go: the saver's thread cannot close it in
    // between.
    std::lock_guard lock(mutex_);
    for (auto it = jobs_.rbegin(); it != jobs_.rend() && !job.file; ++it)
      if (it->file->isFile(path)) job.file = it->file;
    if (!job.file && writing_ && writing_->isFile(path)) job.file = writing_;
    if (job.file) {
      job.rewind = true;
      if (job.file == writing_) takenOver_.store(true, std::memory_order_relaxed);
    } else {
      job.file = std::make_shared<LogFile>(path);
    }
    ++pending_;
    if (!thread_.joinable()) {
      try {
        stopping_ = false;
        thread_ = std::thread(&LogSaver::run, this);
      } catch (const std::system_error&) {
        inline_ = true;
      }
    }
    if (inline_) {
      writing_ = job.file;
      takenOver_.store(false, std::memory_order_relaxed);
    } else {
      jobs_.push_back(std::move(job));
    }
  }
  if (inline_)
    write(job);
  else
    wake_.notify_one();
}

void LogSaver::run() {
  for (;;) {
    Job job;
    bool due = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      due = !writtenLater(job.file);
      if (due) {
        writing_ = job.file;
        takenOver_.store(false, std::memory_order_relaxed);
      }
    }
    // A save whose file a later one empties again has nothing to write.
    if (due)
      write(job);
    else
      ended({job.path, {}});
  }
}

void LogSaver::write(Job& job) {
  std::string error;
  try {
    if (job.rewind) job.file->rewind(job.path);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error.empty()) {
    try {
      job.source([&](std::string_view piece) {
        if (takenOver_.load(std::memory_order_relaxed)) throw TakenOver{};
        job.file->write(piece);
      });
    } catch (const TakenOver&) {
    } catch (const std::exception&) {
      // No memory is said in the system's words, as everywhere.
      error = unsaved(currentErrorText(), job.path, *job.file);
    }
  }
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    last = !writtenLater(job.file);
    writing_.reset();
  }
  // A file that a later save writes stays open for it; one that failed is dropped without a
  // word when the last save that holds it lets it go.
  if (last && error.empty()) {
    try {
      job.file->close();
    } catch (const std::exception&) {
      // No memory is said in the system's words, as everywhere.
      error = unsaved(currentErrorText(), job.path, *job.file);
    }
  }
  // The text's bytes go as soon as they are written out.
  job.source = nullptr;
  job.file.reset();
  ended({job.path, std::move(error)});
}

void LogSaver::ended(Outcome outcome) {
  {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
    --pending_;
  }
  if (ended_) ended_();
}

std::vector<LogSaver::Outcome> LogSaver::takeEnded() {
  std::lock_guard lock(mutex_);
  return std::exchange(outcomes_, {});
}

std::size_t LogSaver::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

void LogSaver::finish() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace porttool::log
