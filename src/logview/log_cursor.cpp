/*
 * Keeps a caret and an anchor in the log, moves them and edits the text at them. The selection is
 * the range between the two, and it is empty when they are equal. Movement asks the layout where
 * rows begin and end, while word moves read the store directly. Edits go to the log, and
 * logChanged() carries both positions over a change, so it has to be told of each one. wantedX_ is
 * the column that vertical moves aim for, with -1 meaning none.
 */
#include "logview/log_cursor.h"

#include <algorithm>

namespace porttool::logview {

namespace {

using Pos = LogCursor::Pos;

constexpr char16_t kBreak = log::LogStore::kBreak;
// Characters read at a time when looking for the edge of a word.
constexpr Pos kWordSlice = 256;

}  // namespace

// Where a position stands after a change, `size` being the length after it. With 5 characters at
// 10 replaced by 2, position 20 becomes 17, 12 falls back to 10, and 10 stays. A pure insertion at
// 10 pushes position 10 behind the new text, because nothing was removed and the second case
// applies. When the added text is the whole log, no old place is left and the position goes to 0.
Pos positionAfter(const log::ReceiveLog::Change& change, Pos pos, Pos size) {
  if (change.at == 0 && change.added == size)
    pos = 0;
  else if (pos >= change.at + change.removed)
    pos += change.added - change.removed;
  else if (pos > change.at)
    pos = change.at;
  return std::clamp<Pos>(pos, 0, size);
}

LogCursor::LogCursor(log::ReceiveLog& log, const LogLayout& layout, const WordChars& words)
    : log_(log), layout_(layout), words_(words) {}

void LogCursor::setCaret(Pos pos, bool keepAnchor) {
  caret_ = std::clamp<Pos>(pos, 0, log_.store().size());
  if (!keepAnchor) anchor_ = caret_;
}

void LogCursor::select(Pos anchor, Pos caret) {
  const Pos size = log_.store().size();
  anchor_ = std::clamp<Pos>(anchor, 0, size);
  caret_ = std::clamp<Pos>(caret, 0, size);
}

void LogCursor::selectAll() {
  anchor_ = 0;
  caret_ = log_.store().size();
}

// Selects the word around `at`, or just the one character there if it belongs to no word; at the
// end of the text the selection is empty. wordStart() gets at + 1 so that it reads the character
// itself: in "abc def", 4 gives [4, 7), not the word before.
void LogCursor::selectWordAt(Pos at) {
  const log::LogStore& store = log_.store();
  const std::u16string around = store.text(at, std::min(at + 1, store.size()));
  Pos from = at;
  Pos to = std::min(at + 1, store.size());
  if (!around.empty() && isWordChar(around[0])) {
    from = wordStart(at + 1);
    to = wordEnd(at);
  }
  anchor_ = from;
  caret_ = to;
}

// Returns the signed number of rows a page move asked for, even if the text ended sooner, and 0
// for other moves.
std::int64_t LogCursor::move(Move move, bool keepAnchor, std::int64_t pageRows) {
  const Pos size = log_.store().size();
  Pos to = caret_;
  bool vertical = false;
  std::int64_t paged = 0;
  const RowSpot spot = layout_.spotOf(caret_);
  switch (move) {
    case Move::NextChar:
      // Without Shift, a selection collapses to its edge.
      to = hasSelection() && !keepAnchor ? selectionEnd() : std::min(caret_ + 1, size);
      break;
    case Move::PreviousChar:
      to = hasSelection() && !keepAnchor ? selectionStart() : std::max<Pos>(caret_ - 1, 0);
      break;
    case Move::NextWord:
      to = wordEnd(caret_);
      break;
    case Move::PreviousWord:
      to = wordStart(caret_);
      break;
    case Move::StartOfRow:
      to = layout_.rowStart(spot);
      break;
    case Move::EndOfRow:
      to = layout_.rowEnd(spot);
      // The end of a wrapped row is where the next one starts: stop in front of it.
      if (spot.row + 1 < layout_.rowCount(spot.line) && to > layout_.rowStart(spot)) --to;
      break;
    case Move::StartOfText:
      to = 0;
      break;
    case Move::EndOfText:
      to = size;
      break;
    case Move::NextRow:
    case Move::PreviousRow:
    case Move::NextPage:
    case Move::PreviousPage: {
      vertical = true;
      // Taken at the first vertical move and kept through a run of them, so that crossing a short
      // row does not lose the column. A move of another kind resets it below.
      if (wantedX_ < 0) wantedX_ = layout_.xOf(caret_);
      const std::int64_t page = std::max<std::int64_t>(1, pageRows);
      const std::int64_t rows = move == Move::PreviousRow    ? -1
                                : move == Move::NextRow      ? 1
                                : move == Move::PreviousPage ? -page
                                                             : page;
      std::int64_t moved = 0;
      const RowSpot target = layout_.stepRows(spot, rows, &moved);
      // From the first row up, or the last row down: to the start or the end of the text.
      to = moved == 0 ? (rows < 0 ? 0 : size) : layout_.posAt(target, wantedX_);
      if (move == Move::PreviousPage || move == Move::NextPage) paged = rows;
      break;
    }
  }
  if (!vertical) wantedX_ = -1;
  setCaret(to, keepAnchor);
  return paged;
}

bool LogCursor::isWordChar(char16_t c) const {
  return c != kBreak && words_[c & 0xFF];
}

// Both read the line a slice at a time, only as far as the word goes: a line may be long.
Pos LogCursor::wordStart(Pos pos) const {
  const log::LogStore& store = log_.store();
  const Pos start = store.lineStart(store.lineOf(pos));
  if (pos == start) return pos > 0 ? pos - 1 : pos;  // over the line break in front
  bool inWord = false;                               // past the blanks in front of the word
  // Goes backwards over blanks, then over the word, and stops behind the first character in front
  // of it. inWord outlives the slice, so a word cut by a slice edge is still one word. From the
  // end of "ab cd  " this gives 3.
  for (Pos end = pos; end > start;) {
    const Pos from = std::max(start, end - kWordSlice);
    const std::u16string chars = store.text(from, end);
    for (std::size_t i = chars.size(); i > 0; --i) {
      const bool word = isWordChar(chars[i - 1]);
      if (word) inWord = true;
      if (inWord && !word) return from + static_cast<Pos>(i);
    }
    end = from;
  }
  return start;
}

// The mirror of wordStart(): skips what is not part of a word, then the word, and stops right
// behind it. From 0 in "  ab cd" it gives 4. It stops at the line's end, and crosses the break
// only when it starts there.
Pos LogCursor::wordEnd(Pos pos) const {
  const log::LogStore& store = log_.store();
  const std::int64_t line = store.lineOf(pos);
  const Pos end = store.lineStart(line) + store.lineLength(line);
  if (pos == end) return pos < store.size() ? pos + 1 : pos;  // over the line break
  bool inWord = false;
  for (Pos from = pos; from < end;) {
    const Pos to = std::min(end, from + kWordSlice);
    const std::u16string chars = store.text(from, to);
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const bool word = isWordChar(chars[i]);
      if (word) inWord = true;
      if (inWord && !word) return from + static_cast<Pos>(i);
    }
    from = to;
  }
  return end;
}

void LogCursor::replaceSelection(std::u16string_view chars, bool typing) {
  // One step to undo; in behind the selection first, then the selection out, so that an insertion
  // that fails loses nothing.
  const Pos from = selectionStart();
  const Pos to = selectionEnd();
  if (from == to)
    log_.insert(from, chars, typing);
  else
    log_.replace(from, to, chars);
  // Computed from the start taken before the edit, so it holds whatever logChanged() made of the
  // caret meanwhile.
  caret_ = anchor_ = from + static_cast<Pos>(chars.size());
  wantedX_ = -1;
}

// Unlike the overload for characters, an empty excerpt changes nothing and leaves the selection
// standing.
void LogCursor::replaceSelection(const log::LogExcerpt& excerpt) {
  if (excerpt.size() == 0) return;
  const Pos from = selectionStart();
  const Pos to = selectionEnd();
  if (from == to)
    log_.insert(from, excerpt);
  else
    log_.replace(from, to, excerpt);
  caret_ = anchor_ = from + excerpt.size();
  wantedX_ = -1;
}

// Without a selection, the anchor is moved to the far edge of what is to go, which makes that
// range the selection to remove. At the edge of the text the anchor stays on the caret and nothing
// is removed.
void LogCursor::erase(Erase what) {
  if (!hasSelection()) {
    switch (what) {
      case Erase::NextChar:
        anchor_ = std::min(caret_ + 1, log_.store().size());
        break;
      case Erase::NextWord:
        anchor_ = wordEnd(caret_);
        break;
      case Erase::PreviousWord:
        anchor_ = wordStart(caret_);
        break;
      case Erase::PreviousChar:
        anchor_ = std::max<Pos>(caret_ - 1, 0);
        break;
    }
  }
  removeSelection();
  wantedX_ = -1;
}

// The caret and anchor are not set here: logChanged() brings both to the start of the removed
// range.
void LogCursor::removeSelection() {
  if (hasSelection()) log_.remove(selectionStart(), selectionEnd());
}

// Must run after the store has changed, since the size read here has to be the new one.
void LogCursor::logChanged(const log::ReceiveLog::Change& change) {
  const Pos size = log_.store().size();
  caret_ = positionAfter(change, caret_, size);
  anchor_ = positionAfter(change, anchor_, size);
}

}  // namespace porttool::logview
