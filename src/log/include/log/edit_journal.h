#pragma once

#include "log/log_store.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

namespace porttool::log {

// The operator's edits of a log, for undoing and redoing them. A step keeps what it took out as
// the store's own pieces (LogStore::Cut), never a copy of their text, so that a gigabyte deleted
// and put back costs no more than the pieces did. Received items are no edits: they arrive at the
// end of the log (or in front of its final line break) and the journal moves its steps' places
// round them, so that undoing never removes what arrived and a deleted stretch goes back where it
// was, in front of what arrived after it.
class EditJournal {
 public:
  using Pos = LogStore::Pos;
  // [at, at + removed) of the store was replaced by `added` characters.
  using Changed = std::function<void(Pos at, Pos removed, Pos added)>;

  // Steps kept at most, and the characters that the steps other than the last one may keep out
  // of the log (the last one is kept whatever it holds).
  static constexpr std::size_t kMaxSteps = 1000;
  static constexpr Pos kMaxHeld = Pos{1} << 30;
  // A Clear is there to give the log's memory back, so its step, which holds all of that memory,
  // lasts only until the next edit, or until this many characters have arrived behind it;
  // then it goes, with every step before it, and the memory goes back to the system.
  static constexpr Pos kClearKeptWhileArriving = Pos{64} << 20;

  explicit EditJournal(LogStore& store) : store_(store) {}

  // Each records an edit the store has had (insert) or makes it (the others).
  void inserted(Pos at, Pos count, bool typing);
  void remove(Pos from, Pos to);
  // Takes the whole text out, as a Clear.
  void clear();
  // [from, to) out, `count` characters the caller has just put in at `to` staying: one step.
  void replaceBefore(Pos from, Pos to, Pos count);
  // Received characters, `count` of them, went in `fromEnd` characters in front of the end.
  void arrived(Pos fromEnd, Pos count);
  // Nothing to undo or redo any more (the text was set anew).
  void forget();

  bool canUndo() const { return done_ > 0; }
  bool canRedo() const { return done_ < steps_.size(); }
  // Each tells `changed` of every change it makes to the store; false when there was none.
  bool undo(const Changed& changed);
  bool redo(const Changed& changed);

  // The characters the steps keep out of the log.
  Pos held() const;

 private:
  struct Segment {
    Pos at;
    Pos length;
  };
  struct Step {
    std::vector<Segment> shown;       // where the step's text now stands in the log, in order
    std::vector<LogStore::Cut> held;  // what it took out, put back in order by its undo
    Pos heldLength = 0;
    Pos size = 0;  // the log's length in the step's own frame: with it done, or undone
    bool typing = false;
    bool clear = false;
  };

  void push(Step step);
  void swap(Step& step, const Changed& changed);
  void trim(std::vector<Step>& gone);
  // Whether the last step done is a Clear.
  bool cleared() const { return done_ > 0 && steps_[done_ - 1].clear; }
  // The steps before `end` go, off this thread (what they hold may be gigabytes of chunks).
  void dropUpTo(std::size_t end, std::vector<Step>& gone);
  void letGo(std::vector<Step> gone);

  LogStore& store_;
  std::deque<Step> steps_;  // oldest first; those from done_ on are undone
  std::size_t done_ = 0;
  Pos arrivedSinceClear_ = 0;
};

}  // namespace porttool::log
