#include "capture/recorder.h"

#include "append_file.h"
#include "capture/capture_files.h"
#include "capture/capture_reader.h"
#include "capture/times_format.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace porttool::capture {

namespace {

// A failed recording tries again no sooner than this after its failure.
constexpr std::int64_t kRetryUs = 1'000'000;
// A jump between the real-time and the monotonic clock larger than this is a clock step.
constexpr std::int64_t kClockStepUs = 1'000'000;
constexpr std::uint64_t kDefaultKeep = std::uint64_t{2} << 30;

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  if (last == '/' || last == '\\') return folder + name;
  return folder + "/" + name;
}

std::string signedSeconds(std::int64_t us) {
  const char sign = us < 0 ? '-' : '+';
  const std::int64_t a = us < 0 ? -us : us;
  std::string frac = std::to_string(a % 1'000'000);
  frac.insert(0, 6 - frac.size(), '0');
  return std::string(1, sign) + std::to_string(a / 1'000'000) + "." + frac;
}

}  // namespace

std::string fileNamePart(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    out += keep ? c : '_';
  }
  return out.empty() ? "port" : out;
}

Recorder::Recorder(RecorderOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = systemNow;
  {
    std::lock_guard lock(mutex_);
    const Stamp now = options_.clock();
    if (openPart(now)) writeLine(now, eventLine(now, "capture started"));
  }
  tidy();
  flusher_ = std::thread(&Recorder::flushLoop, this);
}

Recorder::~Recorder() {
  {
    std::lock_guard lock(mutex_);
    if (times_) {
      const Stamp now = options_.clock();
      writeLine(now, eventLine(now, "capture ended"));
    }
    ending_ = true;
  }
  wake_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  std::lock_guard lock(mutex_);
  std::string ignored;
  if (bytes_) bytes_->sync(ignored);
  if (times_) times_->sync(ignored);
}

std::string Recorder::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

std::string Recorder::partPath() const {
  std::lock_guard lock(mutex_);
  return times_ ? partBase_ : std::string();
}

bool Recorder::recording() const {
  std::lock_guard lock(mutex_);
  return times_ != nullptr;
}

bool Recorder::openPart(const Stamp& stamp) {
  std::string error;
  if (!detail::makeFolder(options_.folder, error)) {
    fail(options_.folder, error);
    return false;
  }
  const std::string stem = localNameText(stamp) + "_" + fileNamePart(options_.port);
  std::shared_ptr<detail::AppendFile> bytes;
  std::string base;
  // Two parts begun in the same second get a count behind the second one's name.
  for (int n = 1; n < 1000 && !bytes; ++n) {
    base = joined(options_.folder, n == 1 ? stem : stem + "-" + std::to_string(n));
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(base + ".times"), ec)) continue;
    bytes = detail::AppendFile::create(base + ".bytes", error);
    if (!bytes && !std::filesystem::exists(std::filesystem::path(base + ".bytes"), ec)) break;
  }
  if (!bytes) {
    fail(base + ".bytes", error);
    return false;
  }
  std::shared_ptr<detail::AppendFile> times = detail::AppendFile::create(base + ".times", error);
  if (!times) {
    fail(base + ".times", error);
    return false;
  }
  // Without it the part is still written; only what is read back from it must stay in memory.
  std::string ignored;
  std::shared_ptr<const BytesFile> readBack = BytesFile::open(base + ".bytes", ignored);
  const std::string previous = partBase_;
  const bool first = name_.empty();
  if (first) name_ = std::filesystem::path(base).filename().string();
  ++part_;
  partFile_ = -1;
  if (options_.files) {
    try {
      partFile_ = options_.files->addFile(base + ".bytes");
    } catch (const std::bad_alloc&) {
      // The log keeps its own copy of this part's bytes.
    }
  }
  bytes_ = std::move(bytes);
  times_ = std::move(times);
  readBack_ = std::move(readBack);
  partBase_ = base;
  partBytes_ = 0;
  partDay_ = localDay(stamp);
  stopped_ = false;
  const std::string header = std::string(kTimesMagic) + "\n# recording " + name_ + " part " +
                             std::to_string(part_) + " port " + fileNamePart(options_.port) + "\n";
  writeLine(stamp, header);
  if (!first && times_) {
    const std::string prev = std::filesystem::path(previous).filename().string();
    writeLine(stamp, eventLine(stamp, "part previous " + prev));
  }
  return times_ != nullptr;
}

void Recorder::fail(const std::string& path, const std::string& reason) {
  // Bytes its line would have named stay in the bytes file, read back as untimed.
  rx_.any = false;
  bytes_.reset();
  times_.reset();
  readBack_.reset();
  const bool already = stopped_;
  stopped_ = true;
  failedAtMono_ = options_.clock().monoUs;
  if (!already && options_.failed) options_.failed("Cannot write file " + path + ": " + reason);
}

void Recorder::writeReceived() {
  if (!rx_.any) return;
  rx_.any = false;
  writeLine(rx_.stamp, receivedLine(rx_.stamp, rx_.offset, rx_.length, rx_.hex));
}

void Recorder::writeLine(const Stamp&, const std::string& line) {
  // Lines stay in order: the received chunks' line first.
  writeReceived();
  if (!times_) return;
  std::size_t written = 0;
  std::string error;
  if (!times_->write(line.data(), line.size(), written, error)) {
    fail(partBase_ + ".times", error);
    return;
  }
  markPending();
}

bool Recorder::ensureOpen(const Stamp& stamp, std::size_t size) {
  if (times_) {
    if (localDay(stamp) == partDay_ && (partBytes_ == 0 || partBytes_ + size <= options_.partLimit))
      return true;
    // A new part: at the size limit, and at local midnight.
    writeReceived();
    if (!times_) return false;
    const std::shared_ptr<detail::AppendFile> oldBytes = bytes_;
    const std::shared_ptr<detail::AppendFile> oldTimes = times_;
    if (!openPart(stamp)) return false;
    const std::string next = std::filesystem::path(partBase_).filename().string();
    const std::string line = eventLine(stamp, "part next " + next);
    std::size_t written = 0;
    std::string ignored;
    oldTimes->write(line.data(), line.size(), written, ignored);
    oldBytes->sync(ignored);
    oldTimes->sync(ignored);
    tidyDue_ = true;
    return true;
  }
  if (!stopped_ || stamp.monoUs - failedAtMono_ < kRetryUs) return false;
  if (!openPart(stamp)) return false;
  writeLine(stamp, eventLine(stamp, "capture resumed"));
  return times_ != nullptr;
}

void Recorder::noteClock(const Stamp& stamp) {
  const std::int64_t gap = stamp.realUs - stamp.monoUs;
  if (haveClock_ && std::llabs(gap - clockGap_) > kClockStepUs)
    writeLine(stamp, eventLine(stamp, "clock step " + signedSeconds(gap - clockGap_)));
  haveClock_ = true;
  clockGap_ = gap;
}

Recorded Recorder::received(const void* data, std::size_t size, bool hex,
                            std::optional<std::uint64_t> number) {
  std::lock_guard lock(mutex_);
  const Stamp stamp = options_.clock();
  if (size == 0 || !ensureOpen(stamp, size)) return {stamp, nullptr, 0};
  noteClock(stamp);
  if (!bytes_) return {stamp, nullptr, 0};  // the clock's line could not be written
  const std::uint64_t at = partBytes_;
  std::size_t written = 0;
  std::string error;
  const bool whole = bytes_->write(data, size, written, error);
  partBytes_ += written;
  if (written > 0 && number && options_.files)
    options_.files->recorded(*number, partFile_, at, written);
  if (written > 0) {
    // Chunks that follow each other within a millisecond, in one format, share a line: at a
    // slow reader's chunk sizes a line each would make the times file as large as the bytes.
    if (rx_.any && rx_.hex == hex && rx_.offset + rx_.length == at &&
        rx_.stamp.realUs / 1000 == stamp.realUs / 1000) {
      rx_.length += written;
    } else {
      writeReceived();
      rx_ = Received{true, stamp, at, written, hex};
    }
  }
  markPending();
  if (!whole) {
    fail(partBase_ + ".bytes", error);
    return {stamp, nullptr, 0};
  }
  return {stamp, readBack_, at};
}

void Recorder::event(std::string_view what) {
  std::lock_guard lock(mutex_);
  const Stamp stamp = options_.clock();
  if (!ensureOpen(stamp, 0)) return;
  noteClock(stamp);
  writeLine(stamp, eventLine(stamp, what));
}

void Recorder::portOpened(std::string_view name, std::string_view device, std::uint32_t speed,
                          std::string_view line) {
  event("opened " + fileNamePart(name) + " " + std::string(device.empty() ? "-" : device) + " " +
        std::to_string(speed) + " " + std::string(line));
}

void Recorder::deviceGone() {
  event("gone");
}

void Recorder::deviceBack() {
  event("back");
}

void Recorder::sent(std::string_view bytes) {
  event("sent " + std::to_string(bytes.size()) + " " + hexText(bytes));
}

void Recorder::modemLine(std::string_view line, bool on) {
  event(std::string(line) + (on ? " on" : " off"));
}

void Recorder::reception(bool on) {
  event(on ? "reception on" : "reception off");
}

void Recorder::markPending() {
  // Called under the lock.
  if (pending_) return;
  pending_ = true;
  wake_.notify_one();
}

void Recorder::flushLoop() {
  std::unique_lock lock(mutex_);
  auto last = std::chrono::steady_clock::now() - options_.flushGap;
  for (;;) {
    // Asleep until something is written: an idle port costs no wake-ups.
    wake_.wait(lock, [this] { return pending_ || ending_; });
    if (ending_) return;
    wake_.wait_until(lock, last + options_.flushGap, [this] { return ending_; });
    if (ending_) return;
    // What is flushed is named, and the line that names it goes out with it: writing that line
    // marks the recording pending, which would cost a flush of its own a gap later.
    writeReceived();
    pending_ = false;
    const bool tidyNow = std::exchange(tidyDue_, false);
    const std::shared_ptr<detail::AppendFile> bytes = bytes_;
    const std::shared_ptr<detail::AppendFile> times = times_;
    lock.unlock();
    std::string ignored;
    // The bytes first: a times line then never names bytes a power cut took.
    if (bytes) bytes->sync(ignored);
    if (times) times->sync(ignored);
    flushes_.fetch_add(1);
    last = std::chrono::steady_clock::now();
    if (tidyNow) tidy();
    lock.lock();
  }
}

void Recorder::tidy() {
  std::uint64_t keep = options_.keepTotal.value_or(0);
  if (!options_.keepTotal) {
    keep = kDefaultKeep;
    std::error_code ec;
    const auto space = std::filesystem::space(std::filesystem::path(options_.folder), ec);
    if (!ec) keep = std::min<std::uint64_t>(keep, space.available / 10);
  }
  const std::string running = name();
  try {
    removeOldest(options_.folder, keep, running);
  } catch (const std::exception&) {
    // An unreadable folder keeps what it has.
  }
}

}  // namespace porttool::capture
