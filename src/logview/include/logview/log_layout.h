#pragma once

#include "log/log_store.h"
#include "logview/log_wrap.h"

#include <compare>
#include <cstdint>
#include <map>
#include <vector>

namespace porttool::logview {

// A row of the text as shown: a line and which of its rows.
struct RowSpot {
  std::int64_t line = 0;
  std::int64_t row = 0;
  auto operator<=>(const RowSpot&) const = default;
};

// Where the log's characters stand when its lines wrap at a width: rows, and places within them.
// No widget: it works from the store, the characters' widths and the width alone, and lays out
// only the lines it is asked about, so a log of any length costs what its lines in sight do.
//
// Positions are the store's. x counts pixels from the start of a row. Row numbers count rows from
// the top of the text; they are exact for the lines laid out so far and take a line not yet laid
// out as one row, so they grow towards the truth as the view goes through the text.
class LogLayout {
 public:
  using Pos = log::LogStore::Pos;

  // The store must outlive the layout.
  explicit LogLayout(const log::LogStore& store);

  // Everything is laid out anew after either changes.
  void setMetrics(const CharWidths& widths, double width);
  const CharWidths& widths() const { return widths_; }
  double width() const { return width_; }

  // The store's text from `at` on changed, and [at, at + added) is new: forgets what that
  // changed. An append at the end of a line keeps all of its rows but the last, an edit inside a
  // line the rows in front of the one before it.
  void changed(Pos at, Pos added) noexcept;
  // Forgets all of it.
  void clear() noexcept;

  // Where the rows of a line begin: offsets into it, the first 0.
  const std::vector<Pos>& rowsOf(std::int64_t line) const;
  std::int64_t rowCount(std::int64_t line) const;

  RowSpot spotOf(Pos pos) const;
  Pos rowStart(const RowSpot& spot) const;
  Pos rowEnd(const RowSpot& spot) const;  // behind its last character, in front of a line break
  RowSpot lastRow() const;
  // Rows down (up, when negative), as far as the text goes; `moved` tells how far that was.
  RowSpot stepRows(RowSpot spot, std::int64_t rows, std::int64_t* moved = nullptr) const;

  // The left edge of the character at `pos` within its row, and its width (a line break's is a
  // blank's): together a character's box, with the row's.
  double xOf(Pos pos) const;
  double advanceOf(Pos pos) const;
  // The character boundary in the row nearest to x.
  Pos posAt(const RowSpot& spot, double x) const;

  // Rows counted from the top of the text (see above); spotAt is the row with that number, the
  // last row for one past it.
  std::int64_t rowNumber(const RowSpot& spot) const;
  RowSpot spotAt(std::int64_t number) const;
  std::int64_t totalRows() const;

 private:
  struct Rows {
    std::vector<Pos> starts;
    // The characters in front of this offset are those the starts were made from; behind it the
    // line may have changed.
    Pos madeFrom = 0;
    bool complete = false;  // otherwise the rows behind the last start are still to be made
  };
  // The rows of the lines laid out beyond their first, kept per kBucketLines lines with their sum,
  // so that counting rows costs a walk over the sums; a line of one row takes no room.
  static constexpr std::int64_t kBucketLines = 256;
  struct Bucket {
    std::int64_t extra = 0;
    std::vector<std::uint64_t> lines;  // line within the bucket << 56 | its rows beyond the first
  };

  void forget(Pos at, Pos added);
  void noteRows(std::int64_t line, std::int64_t rows) const;
  void addExtra(std::int64_t line, std::int64_t extra) const;  // behind all counted so far
  std::int64_t extraBefore(std::int64_t line) const;
  // The extra rows of the buckets in front of bucket b (b <= buckets_.size()), from sums kept
  // from the front up to the first bucket changed since, so that a long log's rows are counted
  // without a walk over all its buckets.
  std::int64_t extraInFront(std::size_t b) const;
  void bucketChanged(std::size_t b) const { summedUpTo_ = std::min(summedUpTo_, b + 1); }

  const log::LogStore& store_;
  CharWidths widths_{};
  double width_ = 1;
  std::int64_t lines_ = 1;  // the store's lines when it last changed
  // The lines in sight, and a few more; in order, so that a change finds those behind it without
  // going through all of them.
  mutable std::map<std::int64_t, Rows> laidOut_;
  mutable std::int64_t lastLaidOut_ = -1;  // no line behind it is in laidOut_
  mutable std::vector<Bucket> buckets_;
  mutable std::vector<std::int64_t> inFront_;  // extraInFront(b), right for b < summedUpTo_
  mutable std::size_t summedUpTo_ = 0;
  mutable std::int64_t extraTotal_ = 0;
};

}  // namespace porttool::logview
