#include "log/edit_journal.h"

#include <algorithm>
#include <memory>
#include <numeric>

namespace porttool::log {

void EditJournal::push(Step step) {
  std::vector<Step> gone;
  for (std::size_t i = done_; i < steps_.size(); ++i) gone.push_back(std::move(steps_[i]));
  steps_.erase(steps_.begin() + static_cast<std::ptrdiff_t>(done_), steps_.end());
  // The edit after a Clear ends its step, and the steps before it, which stand in the text it
  // took out.
  if (cleared()) dropUpTo(done_, gone);
  arrivedSinceClear_ = 0;
  steps_.push_back(std::move(step));
  done_ = steps_.size();
  trim(gone);
  letGo(std::move(gone));
}

void EditJournal::trim(std::vector<Step>& gone) {
  if (steps_.size() > kMaxSteps) dropUpTo(steps_.size() - kMaxSteps, gone);
  // The oldest steps go first while what the others keep out of the log is too much.
  Pos others = held() - (steps_.empty() ? 0 : steps_.back().heldLength);
  std::size_t end = 0;
  while (end + 1 < steps_.size() && others > kMaxHeld) others -= steps_[end++].heldLength;
  dropUpTo(end, gone);
}

void EditJournal::dropUpTo(std::size_t end, std::vector<Step>& gone) {
  end = std::min(end, steps_.size());
  for (std::size_t i = 0; i < end; ++i) gone.push_back(std::move(steps_[i]));
  steps_.erase(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(end));
  done_ -= std::min(done_, end);
}

void EditJournal::letGo(std::vector<Step> gone) {
  const bool holds =
      std::any_of(gone.begin(), gone.end(), [](const Step& step) { return !step.held.empty(); });
  if (holds) store_.release(std::make_shared<std::vector<Step>>(std::move(gone)));
}

EditJournal::Pos EditJournal::held() const {
  return std::accumulate(steps_.begin(), steps_.end(), Pos{0},
                         [](Pos sum, const Step& s) { return sum + s.heldLength; });
}

void EditJournal::inserted(Pos at, Pos count, bool typing) {
  if (count <= 0) return;
  // Characters typed one after the other are one step, up to a line's end.
  if (typing && done_ == steps_.size() && done_ > 0) {
    Step& last = steps_.back();
    if (last.typing && last.shown.size() == 1 && last.shown[0].at + last.shown[0].length == at &&
        last.size + count == store_.size()) {
      last.shown[0].length += count;
      last.size = store_.size();
      return;
    }
  }
  Step step;
  step.shown.push_back({at, count});
  step.size = store_.size();
  step.typing = typing;
  push(std::move(step));
}

void EditJournal::remove(Pos from, Pos to) {
  replaceBefore(from, to, 0);
}

void EditJournal::clear() {
  if (store_.empty()) return;
  replaceBefore(0, store_.size(), 0);
  steps_.back().clear = true;
}

void EditJournal::replaceBefore(Pos from, Pos to, Pos count) {
  from = std::max<Pos>(from, 0);
  to = std::min(to, store_.size());
  if (from >= to && count == 0) return;
  Step step;
  if (from < to) {
    step.held.push_back(store_.take(from, to));
    step.heldLength = to - from;
  }
  step.shown.push_back({from, count});
  step.size = store_.size();
  push(std::move(step));
}

void EditJournal::arrived(Pos fromEnd, Pos count) {
  if (count <= 0) return;
  if (cleared()) {
    arrivedSinceClear_ += count;
    if (arrivedSinceClear_ >= kClearKeptWhileArriving) {
      std::vector<Step> gone;
      dropUpTo(done_, gone);
      letGo(std::move(gone));
    }
  }
  for (Step& step : steps_) {
    const Pos c = step.size - fromEnd;
    std::vector<Segment> moved;
    for (const Segment& s : step.shown) {
      if (c < s.at || (c == s.at && s.length > 0)) {
        moved.push_back({s.at + count, s.length});
      } else if (c > s.at && c < s.at + s.length) {
        // Arrived in the middle of it: the step's text stands on both sides.
        moved.push_back({s.at, c - s.at});
        moved.push_back({c + count, s.at + s.length - c});
      } else {
        moved.push_back(s);
      }
    }
    step.shown.swap(moved);
    step.size += count;
  }
}

void EditJournal::forget() {
  std::vector<Step> gone;
  dropUpTo(steps_.size(), gone);
  letGo(std::move(gone));
}

// Takes out what the step shows and puts back what it holds, where its text began.
void EditJournal::swap(Step& step, const Changed& changed) {
  const Pos at = step.shown.empty() ? 0 : step.shown.front().at;
  std::vector<LogStore::Cut> taken(step.shown.size());
  Pos takenLength = 0;
  for (std::size_t i = step.shown.size(); i-- > 0;) {
    const Segment& s = step.shown[i];
    if (s.length == 0) continue;
    taken[i] = store_.take(s.at, s.at + s.length);
    takenLength += s.length;
    changed(s.at, s.length, 0);
  }
  Pos put = at;
  for (const LogStore::Cut& cut : step.held) {
    store_.put(put, cut);
    put += cut.size();
  }
  if (put > at) changed(at, 0, put - at);
  step.shown.assign(1, Segment{at, step.heldLength});
  step.held = std::move(taken);
  step.heldLength = takenLength;
  step.size = store_.size();
  step.typing = false;
}

bool EditJournal::undo(const Changed& changed) {
  if (!canUndo()) return false;
  --done_;
  swap(steps_[done_], changed);
  // The steps before it are in the frame they were in before it was done.
  return true;
}

bool EditJournal::redo(const Changed& changed) {
  if (!canRedo()) return false;
  swap(steps_[done_], changed);
  ++done_;
  if (cleared()) arrivedSinceClear_ = 0;
  return true;
}

}  // namespace porttool::log
