#pragma once

#include "log/edit_journal.h"
#include "log/log_item.h"
#include "log/log_store.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace porttool::log {

// What the line rule needs to know about the end of the log.
struct LogTail {
  int lines = 0;               // lines of the text; only "none" versus "some" matters to the rule
  int lastLength = 0;          // characters of the last line as shown: its last row when wrapped
  bool endsWithBreak = false;  // the text ends with CR LF (the last line is the one before it)
  bool operator==(const LogTail&) const = default;
};

// A line's time in front of it, for saving with times: handed the time of the line's first
// received byte (milliseconds since 1970), nothing for a line of typed text only.
using TimePrefix = std::function<std::string(std::optional<std::int64_t>)>;

// When the bytes received from a number on arrived: that number and the time.
struct Arrival {
  std::int64_t received;  // the first byte of the batch (LogStore::ByteSpan::received)
  std::int64_t time;
};

// The log's text and the arrival times as they were when it was taken, for saving with times on
// another thread while the log goes on: the text is shared (LogExcerpt), the times copied.
class TimedExcerpt {
 public:
  TimedExcerpt() = default;
  TimedExcerpt(LogExcerpt text, std::vector<Arrival> arrivals)
      : text_(std::move(text)), arrivals_(std::move(arrivals)) {}

  // The saved text with each line behind its prefix, otherwise byte for byte what the log's
  // save() hands over, in pieces of about LogStore::kSaveChunk.
  void save(const TimePrefix& prefix, const std::function<void(std::string_view)>& out) const;

 private:
  LogExcerpt text_;
  std::vector<Arrival> arrivals_;
};

// The receive log: its text, the 60-character line rule by which received items join it, and
// the operator's edits. It knows nothing of windows; the box that shows it (LogView) listens to
// its changes and tells it how long the last shown row of a line is when it wraps the line.
class ReceiveLog {
 public:
  using Pos = LogStore::Pos;

  // [at, at + removed) was replaced by `added` characters.
  struct Change {
    Pos at = 0;
    Pos removed = 0;
    Pos added = 0;
  };
  using Listener = std::function<void(const Change&)>;
  // The length of the last row in which the box shows a line; without one, a line is one row.
  using RowMeasure = std::function<Pos(std::int64_t line)>;

  ReceiveLog() : journal_(store_) {}
  ReceiveLog(const ReceiveLog&) = delete;
  ReceiveLog& operator=(const ReceiveLog&) = delete;

  const LogStore& store() const { return store_; }
  // Where the received bytes lie besides (see LogStore::setReceivedFiles): the items appended
  // are numbered in the order they come, from 0, the first of this log's life.
  void setReceivedFiles(std::shared_ptr<ReceivedFiles> files);
  void setListener(Listener listener) { listener_ = std::move(listener); }
  void setRowMeasure(RowMeasure measure) { measure_ = std::move(measure); }
  // Told of [from, to) just before it is taken out, while it is there: by Clear, SetText, remove
  // and replace (an undo or a redo says nothing beforehand).
  using Removing = std::function<void(Pos from, Pos to)>;
  void setRemoving(Removing removing) { removing_ = std::move(removing); }

  // Appends each item and its comma by the line rule; returns the position behind the new text,
  // where the caret goes. Nothing at all happens for an empty batch (and the end is returned).
  //
  // The end of the log is measured (tail()) only when someone else changed the text since the
  // last append: the operator's editing, a clear, SetText. Otherwise the rule goes on from the
  // tail its last append left, so lines of received data hold 60 characters whatever their
  // glyphs' widths, and the text never depends on how the items were split into batches.
  Pos AppendToLog(std::span<const LogItem> items);

  // When received items arrive: milliseconds since 1970 (UTC). The system clock unless set.
  using Clock = std::function<std::int64_t()>;
  void setClock(Clock clock) { clock_ = std::move(clock); }

  // When the first received byte whose first character lies in [from, to) arrived (a row's
  // time); nothing when there is none, as in typed rows.
  std::optional<std::int64_t> arrivalIn(Pos from, Pos to) const;
  // Where the first received byte that arrived at or after `time` is shown; size() when none did.
  Pos firstArrivedFrom(std::int64_t time) const;
  // The arrival times kept: one a batch whose time differs from the one before, a number and a
  // time, so that a gigabyte's cost a few MiB at most.
  std::size_t arrivalsKept() const { return arrivals_.size(); }

  // Empties the log.
  void Clear();

  // Replaces the text with `bytes`, as read back by bytes(): a CR LF pair is a line break, every
  // other byte a character. The window sets the start-up text "\r\n" with it.
  void SetText(std::string_view bytes);

  // The operator's editing: characters as LogStore has them (kBreak a line break). Each is a
  // step to undo; characters typed one by one (`typing`) one step together, up to a line break.
  void insert(Pos at, std::u16string_view chars, bool typing = false);
  // All of the excerpt or (throwing) none of it.
  void insert(Pos at, const LogExcerpt& excerpt);
  void remove(Pos from, Pos to);
  // [from, to) replaced by the characters or the excerpt: one step. They go in behind the
  // stretch first, so that one that fails loses nothing.
  void replace(Pos from, Pos to, std::u16string_view chars);
  void replace(Pos from, Pos to, const LogExcerpt& excerpt);

  // Takes back the last edit (a Clear too) or does again the last one taken back; false when
  // there is none. What arrived meanwhile stays where it is.
  bool undo();
  bool redo();
  // Nothing to undo or redo any more; what the steps kept goes back to the system.
  void forgetEdits() { journal_.forget(); }
  bool canUndo() const { return journal_.canUndo(); }
  bool canRedo() const { return journal_.canRedo(); }
  const EditJournal& journal() const { return journal_; }

  // The log's text as it is saved: one byte per character, CR LF line ends. save() hands it
  // over in pieces of at most about 1 MiB, so that no second copy of a long log is made.
  std::string bytes() const;
  void save(const std::function<void(std::string_view)>& out) const;
  // The text and its times as they are now, to be saved with times (TimedExcerpt::save), on
  // another thread too.
  TimedExcerpt timedSnapshot() const { return {snapshot(), arrivals_}; }
  // The whole text as it is now, unchanged by what is done to the log afterwards; it shares the
  // log's bytes instead of copying them.
  LogExcerpt snapshot() const { return store_.excerpt(0, store_.size()); }

  // The end of the log as the line rule sees it: an empty row behind the final break is no
  // line, and the last line's length is that of its last shown row.
  LogTail tail() const;

 private:
  void changed(const Change& change);
  void inserted(Pos at, Pos sizeBefore);

  LogStore store_;
  EditJournal journal_;
  Clock clock_;
  std::vector<Arrival> arrivals_;
  std::shared_ptr<ReceivedFiles> files_;
  std::uint64_t appended_ = 0;      // received items appended so far: the next one's number
  std::optional<LogTail> ownTail_;  // the tail the last append left, until the text changes
  Listener listener_;
  RowMeasure measure_;
  Removing removing_;
  std::vector<std::uint8_t> run_;  // one run of a batch's bytes, kept to spare allocations
};

}  // namespace porttool::log
