/*
 * Edits a log's text in a store, through the journal where undo and redo need it, and reports each
 * finished change to the listener as position, removed and added lengths. Clear, SetText, replace
 * and remove call removing_ first, while the old text can still be read. AppendToLog carries the
 * measured end of the text from batch to batch in ownTail_, and the other edits drop it. It also
 * notes in arrivals_ which received count each time began at, and the time lookups and the timed
 * save search that list.
 */
#include "log/receive_log.h"

#include "log/log_file.h"
#include "log/received_files.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <span>

namespace porttool::log {

LogTail ReceiveLog::tail() const {
  LogTail tail;
  if (store_.empty()) return tail;
  tail.endsWithBreak = store_.endsWithBreak();
  tail.lines = static_cast<int>(
      std::min<std::int64_t>(store_.lineCount() - (tail.endsWithBreak ? 1 : 0), 1 << 30));
  const std::int64_t line = store_.lineCount() - 1 - (tail.endsWithBreak ? 1 : 0);
  const Pos length = measure_ ? measure_(line) : store_.lineLength(line);
  tail.lastLength = static_cast<int>(std::min<Pos>(length, std::numeric_limits<int>::max()));
  return tail;
}

ReceiveLog::Pos ReceiveLog::AppendToLog(std::span<const LogItem> items) {
  // A remembered tail that disagrees with the text's end is not trusted.
  if (ownTail_ && (ownTail_->endsWithBreak != store_.endsWithBreak() ||
                   (ownTail_->lines == 0) != store_.empty()))
    ownTail_.reset();
  // Measured before the first insert; from here on the loop keeps it up to date by itself.
  LogTail tail = ownTail_ ? *ownTail_ : this->tail();
  // Read before the runs go in, so that it is the number of the batch's first byte, which
  // arrivals_ needs below.
  const std::int64_t received = store_.receivedCount();
  // Once the text ends with CR LF, every item goes in front of that final break.
  const Pos start = tail.lines > 0 && tail.endsWithBreak ? store_.size() - 1 : store_.size();
  // A break is one position in the store, though it stands for CR LF. A text of 100 positions
  // ending in a break gives start 99, and the runs push that break along.
  Pos at = start;
  try {
    for (std::size_t i = 0; i < items.size();) {
      // A run of items read under one HEX state.
      const bool hex = items[i].hex;
      run_.clear();
      for (; i < items.size() && items[i].hex == hex; ++i) run_.push_back(items[i].byte);
      // An empty text becomes the item: no line in front of it to end.
      const int column = tail.lines == 0 ? 0 : tail.lastLength;
      const Pos before = store_.size();
      // Here i is already past the run, so its size is taken off to number its first item: with
      // appended_ 100, runs of 5 and 3 begin at 100 and 105.
      tail.lastLength = store_.insertItems(
          at, run_, hex, column, static_cast<std::int64_t>(appended_ + (i - run_.size())));
      const Pos added = store_.size() - before;
      const Pos breaks = added - static_cast<Pos>(run_.size()) * (hex ? 3 : 2);
      // An empty text has 0 lines but counts as 1 once something goes in, so two breaks in its
      // first run make 3.
      tail.lines =
          static_cast<int>(std::min<std::int64_t>(std::max(tail.lines, 1) + breaks, 1 << 30));
      at += added;
    }
  } catch (...) {
    // A batch goes in whole or not at all (it is handed in again): the runs that went in before
    // one failed come out again. Should even that fail, the box is told of what stays.
    if (at != start) {
      try {
        store_.remove(start, at);
      } catch (...) {
        ownTail_.reset();
        changed({start, 0, at - start});
        throw;
      }
    }
    throw;
  }
  // Committed just after all runs went in; a failed batch leaves the count alone, so its items get
  // the same numbers when handed in again.
  ownTail_ = tail;
  appended_ += items.size();
  if (files_) files_->taken(appended_);
  if (at != start) {
    const std::int64_t now = clock_ ? clock_()
                                    : std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
    // Batches within the same millisecond share an entry. With 500 bytes received before, the
    // entry {500, now} holds for byte 500 and those after it, up to the next entry.
    if (arrivals_.empty() || arrivals_.back().time != now) arrivals_.push_back({received, now});
    // The place is given as a distance from the end: 1 in front of a final break, otherwise 0.
    journal_.arrived(store_.size() - at, at - start);
    changed({start, 0, at - start});
  }
  return at;
}

void ReceiveLog::setReceivedFiles(std::shared_ptr<ReceivedFiles> files) {
  files_ = files;
  store_.setReceivedFiles(std::move(files));
}

namespace {

// The last entry at or below the number decides: with entries at 0 and 500, byte 499 gets the
// first time and byte 500 the second. The list must be sorted and not empty; a number before the
// first entry gets the first time.
std::int64_t arrivalOf(std::span<const Arrival> arrivals, std::int64_t received) {
  const auto after =
      std::upper_bound(arrivals.begin(), arrivals.end(), received,
                       [](std::int64_t r, const Arrival& a) { return r < a.received; });
  return after == arrivals.begin() ? arrivals.front().time : std::prev(after)->time;
}

std::optional<std::int64_t> arrivalIn(const LogStore& store, std::span<const Arrival> arrivals,
                                      LogStore::Pos from, LogStore::Pos to) {
  std::optional<std::int64_t> time;
  if (arrivals.empty()) return time;
  // Spans with a negative number have no arrival and are passed over; the first one that has a
  // number settles the time and stops the walk.
  store.byteSpans(from, to, [&](const LogStore::ByteSpan& span) {
    if (span.received < 0) return true;
    time = arrivalOf(arrivals, span.received);
    return false;
  });
  return time;
}

}  // namespace

void TimedExcerpt::save(const TimePrefix& prefix,
                        const std::function<void(std::string_view)>& out) const {
  if (!text_.store() || text_.size() == 0) return;
  const LogStore& store = *text_.store();
  const LogStore::Pos begin = text_.offset();
  const LogStore::Pos end = begin + text_.size();
  std::string buffer;
  const auto flush = [&] {
    if (!buffer.empty()) out(buffer);
    buffer.clear();
  };
  // The rows of one batch share a time: its prefix is made once.
  std::optional<std::int64_t> lastTime;
  std::string lastPrefix;
  // Needed because lastTime starts empty, which would equal the time of a first row without an
  // arrival and leave that row without its prefix.
  bool made = false;
  std::int64_t line = store.lineOf(begin);
  for (LogStore::Pos start = begin;; ++line) {
    // The excerpt may begin or end inside a line, so the first row starts at begin and the last is
    // cut at end.
    const LogStore::Pos lineEnd = std::min(store.lineStart(line) + store.lineLength(line), end);
    const bool broken = lineEnd < end;  // a break ends it inside the text
    // An empty last line behind a final break is no line of its own.
    if (!broken && start == lineEnd && start > begin) break;
    const std::optional<std::int64_t> time = arrivalIn(store, arrivals_, start, lineEnd);
    if (!made || time != lastTime) {
      lastPrefix = prefix(time);
      lastTime = time;
      made = true;
    }
    buffer += lastPrefix;
    store.bytes(start, lineEnd, [&](std::string_view part) {
      buffer += part;
      if (buffer.size() >= LogStore::kSaveChunk) flush();
    });
    if (!broken) break;
    buffer += "\r\n";
    if (buffer.size() >= LogStore::kSaveChunk) flush();
    // Steps over the one position of the break. For "ab", break, "cd", break, the rows start at 0
    // and 3; the next start, 6, equals the end and stops the loop.
    start = lineEnd + 1;
  }
  flush();
}

std::optional<std::int64_t> ReceiveLog::arrivalIn(Pos from, Pos to) const {
  return log::arrivalIn(store_, arrivals_, from, to);
}

ReceiveLog::Pos ReceiveLog::firstArrivedFrom(std::int64_t time) const {
  Pos found = store_.size();
  if (arrivals_.empty()) return found;
  // The first byte received at or after the time; bytes shown in front of where it is shown
  // (put there by an edit) that came later still count, in the order the log shows them.
  const auto first = std::lower_bound(arrivals_.begin(), arrivals_.end(), time,
                                      [](const Arrival& a, std::int64_t t) { return a.time < t; });
  if (first == arrivals_.end()) return found;
  const std::int64_t from = first->received;
  store_.byteSpans(0, store_.size(), [&](const LogStore::ByteSpan& span) {
    const auto n = static_cast<std::int64_t>(span.bytes.size());
    if (span.received < 0 || span.received + n <= from) return true;
    // A span of 50 bytes from number 480 reaches past 500, so its byte 20 is the one; a span that
    // begins later gives its first byte.
    found = span.posOf(static_cast<std::size_t>(std::max<std::int64_t>(0, from - span.received)));
    return false;
  });
  return found;
}

void ReceiveLog::Clear() {
  const Pos removed = store_.size();
  if (removed > 0 && removing_) removing_(0, removed);
  // Kept for an undo: the pieces, not their text.
  journal_.clear();
  store_.clear();
  ownTail_.reset();
  changed({0, removed, 0});
}

void ReceiveLog::SetText(std::string_view bytes) {
  std::u16string chars;
  chars.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Just the pair becomes a break; a CR or LF on its own stays a character.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      chars += LogStore::kBreak;
      ++i;
    } else {
      // Through the unsigned type, so that byte 0xE9 becomes 0x00E9 and is not sign-extended to
      // 0xFFE9.
      chars += static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]));
    }
  }
  const Pos removed = store_.size();
  journal_.forget();
  if (removed > 0 && removing_) removing_(0, removed);
  store_.clear();
  store_.insert(0, chars);
  ownTail_.reset();
  changed({0, removed, store_.size()});
}

void ReceiveLog::insert(Pos at, std::u16string_view chars, bool typing) {
  if (chars.empty()) return;
  const Pos before = store_.size();
  at = std::clamp<Pos>(at, 0, before);
  store_.insert(at, chars);
  // The length comes from the store's growth. Text with a break in it is not journaled as typing.
  journal_.inserted(at, store_.size() - before,
                    typing && chars.find(LogStore::kBreak) == std::u16string_view::npos);
  inserted(at, before);
}

void ReceiveLog::insert(Pos at, const LogExcerpt& excerpt) {
  if (excerpt.size() == 0) return;
  const Pos before = store_.size();
  at = std::clamp<Pos>(at, 0, before);
  try {
    store_.insert(at, excerpt);
  } catch (...) {
    // Part of it when taking it out again failed too.
    if (store_.size() != before) inserted(at, before);
    throw;
  }
  journal_.inserted(at, store_.size() - before, false);
  inserted(at, before);
}

void ReceiveLog::replace(Pos from, Pos to, std::u16string_view chars) {
  from = std::clamp<Pos>(from, 0, store_.size());
  // Clamped against from, so a reversed range turns empty and becomes a plain insert at from.
  to = std::clamp<Pos>(to, from, store_.size());
  if (from == to) return insert(from, chars);
  const Pos before = store_.size();
  // The new text goes in behind the old, so from and to stay valid for removing_ and the journal.
  // Replacing 10 to 14 with 6 characters puts them at 14; once the old 4 are out they stand at 10,
  // reported as {10, 4, 6}.
  store_.insert(to, chars);
  const Pos added = store_.size() - before;
  if (removing_) removing_(from, to);
  journal_.replaceBefore(from, to, added);
  ownTail_.reset();
  changed({from, to - from, added});
}

void ReceiveLog::replace(Pos from, Pos to, const LogExcerpt& excerpt) {
  from = std::clamp<Pos>(from, 0, store_.size());
  to = std::clamp<Pos>(to, from, store_.size());
  if (from == to) return insert(from, excerpt);
  const Pos before = store_.size();
  store_.insert(to, excerpt);
  const Pos added = store_.size() - before;
  if (removing_) removing_(from, to);
  journal_.replaceBefore(from, to, added);
  ownTail_.reset();
  changed({from, to - from, added});
}

bool ReceiveLog::undo() {
  // The journal alters the store and calls back with what changed; the remembered tail may no
  // longer fit, so it goes before the listener hears of it.
  const bool did = journal_.undo([this](Pos at, Pos removed, Pos added) {
    ownTail_.reset();
    changed({at, removed, added});
  });
  return did;
}

bool ReceiveLog::redo() {
  return journal_.redo([this](Pos at, Pos removed, Pos added) {
    ownTail_.reset();
    changed({at, removed, added});
  });
}

void ReceiveLog::inserted(Pos at, Pos sizeBefore) {
  ownTail_.reset();
  changed({at, 0, store_.size() - sizeBefore});
}

void ReceiveLog::remove(Pos from, Pos to) {
  from = std::max<Pos>(from, 0);
  to = std::min(to, store_.size());
  if (from >= to) return;
  if (removing_) removing_(from, to);
  // Taking the text out of the store is left to the journal, so no store call stands here.
  journal_.remove(from, to);
  ownTail_.reset();
  changed({from, to - from, 0});
}

// Gathers the whole log in memory, where save hands it on part by part.
std::string ReceiveLog::bytes() const {
  std::string out;
  save([&](std::string_view part) { out += part; });
  return out;
}

void ReceiveLog::save(const std::function<void(std::string_view)>& out) const {
  store_.bytes(0, store_.size(), out);
}

void ReceiveLog::changed(const Change& change) {
  if (listener_) listener_(change);
}

}  // namespace porttool::log
