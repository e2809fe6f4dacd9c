#include "logview/log_layout.h"

#include <algorithm>

namespace porttool::logview {

namespace {

using Pos = LogLayout::Pos;

constexpr char16_t kBreak = log::LogStore::kBreak;
// Lines whose rows are kept; a box shows a few dozen at a time.
constexpr std::size_t kMaxLaidOutLines = 4096;

// A counted line's entry in its bucket.
constexpr int kLineShift = 56;
std::uint64_t entryOf(std::int64_t lineInBucket, std::int64_t extra) {
  return static_cast<std::uint64_t>(lineInBucket) << kLineShift | static_cast<std::uint64_t>(extra);
}
std::int64_t lineIn(std::uint64_t entry) {
  return static_cast<std::int64_t>(entry >> kLineShift);
}
std::int64_t extraOf(std::uint64_t entry) {
  return static_cast<std::int64_t>(entry & ((std::uint64_t{1} << kLineShift) - 1));
}

}  // namespace

LogLayout::LogLayout(const log::LogStore& store) : store_(store), lines_(store.lineCount()) {}

void LogLayout::setMetrics(const CharWidths& widths, double width) {
  widths_ = widths;
  width_ = width;
  clear();
}

void LogLayout::clear() noexcept {
  laidOut_.clear();
  lastLaidOut_ = -1;
  buckets_.clear();
  summedUpTo_ = 0;
  extraTotal_ = 0;
  lines_ = store_.lineCount();
}

void LogLayout::changed(Pos at, Pos added) noexcept {
  try {
    forget(at, added);
  } catch (...) {
    // Without the memory to keep the rest, all of it is laid out anew when it is next asked for.
    clear();
  }
}

void LogLayout::forget(Pos at, Pos added) {
  const Pos size = store_.size();
  at = std::clamp<Pos>(at, 0, size);
  const std::int64_t line = store_.lineOf(at);
  const std::int64_t lines = store_.lineCount();
  const std::int64_t shift = lines - lines_;
  lines_ = lines;
  // The lines the change touched, as they were numbered before it; those behind move by `shift`.
  const std::int64_t lastBefore = store_.lineOf(std::min(at + added, size)) - shift;

  // The changed line keeps the rows that follow from the characters in front of the change.
  auto found = laidOut_.find(line);
  if (found != laidOut_.end()) {
    Rows& rows = found->second;
    const Pos offset = at - store_.lineStart(line);
    if (offset < rows.madeFrom) {
      // A row's start follows from the row in front of it up to the character that did not fit
      // there, which lies in front of the start of the row after: keep the starts that have a
      // start behind them still in front of the change.
      const auto before =
          std::lower_bound(rows.starts.begin(), rows.starts.end(), offset) - rows.starts.begin();
      rows.starts.resize(static_cast<std::size_t>(std::max<std::ptrdiff_t>(1, before - 1)));
      rows.madeFrom = offset;
    }
    rows.complete = false;
  }
  // The lines laid out behind it, when there are any (there are none behind an append).
  if (lastLaidOut_ > line) {
    // Those the change touched go; those behind it move by `shift`, all of them past `line`
    // still, so nothing they land on is left in the map.
    std::vector<decltype(laidOut_)::node_type> moved;
    for (auto it = laidOut_.upper_bound(line); it != laidOut_.end();) {
      if (it->first <= lastBefore) {
        it = laidOut_.erase(it);
      } else if (shift == 0) {
        break;
      } else {
        moved.push_back(laidOut_.extract(it++));
      }
    }
    for (auto& node : moved) {
      node.key() += shift;
      laidOut_.insert(std::move(node));
    }
    lastLaidOut_ = std::max(line, lastLaidOut_ + shift);
  }

  // The rows counted: the touched lines are one row each until they are laid out again, and
  // those behind move with their lines.
  std::vector<std::pair<std::int64_t, std::int64_t>> behind;
  bucketChanged(static_cast<std::size_t>(line / kBucketLines));
  for (auto b = static_cast<std::size_t>(line / kBucketLines); b < buckets_.size(); ++b) {
    Bucket& bucket = buckets_[b];
    const auto first = static_cast<std::int64_t>(b) * kBucketLines;
    const auto kept =
        std::partition_point(bucket.lines.begin(), bucket.lines.end(),
                             [&](std::uint64_t entry) { return first + lineIn(entry) < line; });
    for (auto it = kept; it != bucket.lines.end(); ++it) {
      const std::int64_t l = first + lineIn(*it);
      bucket.extra -= extraOf(*it);
      extraTotal_ -= extraOf(*it);
      if (l > lastBefore) behind.emplace_back(l + shift, extraOf(*it));
    }
    bucket.lines.erase(kept, bucket.lines.end());
  }
  while (!buckets_.empty() && buckets_.back().lines.empty()) buckets_.pop_back();
  for (const auto& [l, extra] : behind) addExtra(l, extra);
}

void LogLayout::addExtra(std::int64_t line, std::int64_t extra) const {
  const auto b = static_cast<std::size_t>(line / kBucketLines);
  if (buckets_.size() <= b) buckets_.resize(b + 1);
  bucketChanged(b);
  buckets_[b].lines.push_back(entryOf(line % kBucketLines, extra));
  buckets_[b].extra += extra;
  extraTotal_ += extra;
}

void LogLayout::noteRows(std::int64_t line, std::int64_t rows) const {
  const std::int64_t extra = rows - 1;
  const auto b = static_cast<std::size_t>(line / kBucketLines);
  const std::int64_t in = line % kBucketLines;
  if (buckets_.size() <= b) {
    if (extra > 0) addExtra(line, extra);
    return;
  }
  Bucket& bucket = buckets_[b];
  const auto at = std::partition_point(bucket.lines.begin(), bucket.lines.end(),
                                       [in](std::uint64_t entry) { return lineIn(entry) < in; });
  const bool found = at != bucket.lines.end() && lineIn(*at) == in;
  const std::int64_t before = found ? extraOf(*at) : 0;
  if (extra == before) return;
  if (found && extra > 0)
    *at = entryOf(in, extra);
  else if (found)
    bucket.lines.erase(at);
  else
    bucket.lines.insert(at, entryOf(in, extra));
  bucketChanged(b);
  bucket.extra += extra - before;
  extraTotal_ += extra - before;
}

const std::vector<Pos>& LogLayout::rowsOf(std::int64_t line) const {
  auto found = laidOut_.find(line);
  if (found == laidOut_.end()) {
    if (laidOut_.size() >= kMaxLaidOutLines) {
      // The last line stays: received data goes on arriving there.
      const std::int64_t last = store_.lineCount() - 1;
      std::erase_if(laidOut_, [last](const auto& entry) { return entry.first != last; });
    }
    found = laidOut_.emplace(line, Rows{{0}, 0, false}).first;
    lastLaidOut_ = std::max(lastLaidOut_, line);
  }
  Rows& rows = found->second;
  if (!rows.complete) {
    const Pos start = store_.lineStart(line);
    const Pos length = store_.lineLength(line);
    const Pos from = rows.starts.back();
    const std::u16string chars = store_.text(start + from, start + length);
    wrapRowsFrom(chars, from, widths_, width_, rows.starts);
    rows.complete = true;
    rows.madeFrom = length;
    noteRows(line, static_cast<std::int64_t>(rows.starts.size()));
  }
  return rows.starts;
}

std::int64_t LogLayout::rowCount(std::int64_t line) const {
  return static_cast<std::int64_t>(rowsOf(line).size());
}

RowSpot LogLayout::spotOf(Pos pos) const {
  RowSpot spot;
  spot.line = store_.lineOf(pos);
  const std::vector<Pos>& rows = rowsOf(spot.line);
  const Pos offset = pos - store_.lineStart(spot.line);
  spot.row = std::upper_bound(rows.begin(), rows.end(), offset) - rows.begin() - 1;
  return spot;
}

Pos LogLayout::rowStart(const RowSpot& spot) const {
  return store_.lineStart(spot.line) + rowsOf(spot.line)[static_cast<std::size_t>(spot.row)];
}

Pos LogLayout::rowEnd(const RowSpot& spot) const {
  const std::vector<Pos>& rows = rowsOf(spot.line);
  const Pos start = store_.lineStart(spot.line);
  if (spot.row + 1 < static_cast<std::int64_t>(rows.size()))
    return start + rows[static_cast<std::size_t>(spot.row + 1)];
  return start + store_.lineLength(spot.line);
}

RowSpot LogLayout::lastRow() const {
  const std::int64_t line = store_.lineCount() - 1;
  return {line, rowCount(line) - 1};
}

RowSpot LogLayout::stepRows(RowSpot spot, std::int64_t rows, std::int64_t* moved) const {
  const std::int64_t lines = store_.lineCount();
  std::int64_t steps = 0;
  for (; rows > 0; --rows, ++steps) {
    if (spot.row + 1 < rowCount(spot.line)) {
      ++spot.row;
    } else if (spot.line + 1 < lines) {
      ++spot.line;
      spot.row = 0;
    } else {
      break;
    }
  }
  for (; rows < 0; ++rows, ++steps) {
    if (spot.row > 0) {
      --spot.row;
    } else if (spot.line > 0) {
      --spot.line;
      spot.row = rowCount(spot.line) - 1;
    } else {
      break;
    }
  }
  if (moved) *moved = steps;
  return spot;
}

double LogLayout::xOf(Pos pos) const {
  const Pos start = rowStart(spotOf(pos));
  const std::u16string chars = store_.text(start, pos);
  double x = 0;
  for (char16_t c : chars) x += widths_[c & 0xFF];
  return x;
}

double LogLayout::advanceOf(Pos pos) const {
  if (pos >= store_.size()) return 0;
  const char16_t c = store_.text(pos, pos + 1)[0];
  return widths_[c == kBreak ? u' ' : c & 0xFF];
}

Pos LogLayout::posAt(const RowSpot& spot, double x) const {
  const Pos start = rowStart(spot);
  const Pos end = rowEnd(spot);
  const std::u16string chars = store_.text(start, end);
  double left = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const double w = widths_[chars[i] & 0xFF];
    if (x < left + w / 2) return start + static_cast<Pos>(i);
    left += w;
  }
  return end;
}

std::int64_t LogLayout::extraInFront(std::size_t b) const {
  if (inFront_.size() < buckets_.size() + 1) inFront_.resize(buckets_.size() + 1);
  if (summedUpTo_ == 0) {
    inFront_[0] = 0;
    summedUpTo_ = 1;
  }
  for (; summedUpTo_ <= b; ++summedUpTo_)
    inFront_[summedUpTo_] = inFront_[summedUpTo_ - 1] + buckets_[summedUpTo_ - 1].extra;
  return inFront_[b];
}

std::int64_t LogLayout::extraBefore(std::int64_t line) const {
  const auto bucket = static_cast<std::size_t>(line / kBucketLines);
  std::int64_t extra = extraInFront(std::min(bucket, buckets_.size()));
  if (bucket < buckets_.size()) {
    const std::int64_t in = line % kBucketLines;
    for (const std::uint64_t entry : buckets_[bucket].lines) {
      if (lineIn(entry) >= in) break;
      extra += extraOf(entry);
    }
  }
  return extra;
}

std::int64_t LogLayout::rowNumber(const RowSpot& spot) const {
  return spot.line + extraBefore(spot.line) + spot.row;
}

std::int64_t LogLayout::totalRows() const {
  return store_.lineCount() + extraTotal_;
}

RowSpot LogLayout::spotAt(std::int64_t number) const {
  const std::int64_t lines = store_.lineCount();
  if (number >= totalRows()) return lastRow();
  number = std::max<std::int64_t>(number, 0);
  // The bucket that holds it (the first whose rows and those in front pass it), then the lines
  // in it.
  const auto rowsUpTo = [&](std::size_t end) {
    return std::min(static_cast<std::int64_t>(end) * kBucketLines, lines) + extraInFront(end);
  };
  std::size_t low = 0, high = buckets_.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (rowsUpTo(mid + 1) > number)
      high = mid;
    else
      low = mid + 1;
  }
  const std::size_t b = low;
  std::int64_t before = rowsUpTo(b);  // rows in front of the bucket
  std::int64_t line = static_cast<std::int64_t>(b) * kBucketLines;
  if (b < buckets_.size()) {
    for (const std::uint64_t entry : buckets_[b].lines) {
      // The lines up to this one are one row each.
      const std::int64_t counted = static_cast<std::int64_t>(b) * kBucketLines + lineIn(entry);
      const std::int64_t gap = counted - line;
      if (before + gap > number) break;
      before += gap;
      line = counted;
      const std::int64_t rows = extraOf(entry) + 1;
      if (before + rows > number) return {line, number - before};
      before += rows;
      ++line;
    }
  }
  return {std::min(line + (number - before), lines - 1), 0};
}

}  // namespace porttool::logview
