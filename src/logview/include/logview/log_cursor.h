#pragma once

#include "log/receive_log.h"
#include "logview/log_chars.h"
#include "logview/log_layout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace porttool::logview {

// A position after a change of the log: behind the change it moves with the text, inside it to
// where the change began; a text replaced as a whole puts it at the beginning.
log::LogStore::Pos positionAfter(const log::ReceiveLog::Change& change, log::LogStore::Pos pos,
                                 log::LogStore::Pos size);

// The caret and the selection in the log, their moves and the edits at them. No widget: moves
// that go by rows ask the layout, pages are as many rows as the caller says.
class LogCursor {
 public:
  using Pos = log::LogStore::Pos;

  enum class Move {
    NextChar,
    PreviousChar,
    NextWord,
    PreviousWord,
    NextRow,
    PreviousRow,
    NextPage,
    PreviousPage,
    StartOfRow,
    EndOfRow,
    StartOfText,
    EndOfText,
  };
  enum class Erase { NextChar, PreviousChar, NextWord, PreviousWord };

  // All three must outlive the cursor.
  LogCursor(log::ReceiveLog& log, const LogLayout& layout, const WordChars& words);

  Pos caret() const { return caret_; }
  Pos anchor() const { return anchor_; }
  bool hasSelection() const { return caret_ != anchor_; }
  Pos selectionStart() const { return std::min(caret_, anchor_); }
  Pos selectionEnd() const { return std::max(caret_, anchor_); }

  // Moves the caret, keeping the anchor where it is (a selection) or with it.
  void setCaret(Pos pos, bool keepAnchor = false);
  void select(Pos anchor, Pos caret);
  void selectAll();
  // The word at a position (or the character there, when it is none) selected.
  void selectWordAt(Pos pos);
  // Where Up and Down keep the caret, in pixels from the start of a row; forgotten by every
  // other move.
  void forgetColumn() { wantedX_ = -1; }

  // Returns the rows a page move went by, to scroll the view by as much; 0 for other moves.
  std::int64_t move(Move move, bool keepAnchor, std::int64_t pageRows);

  Pos wordStart(Pos pos) const;
  Pos wordEnd(Pos pos) const;
  bool isWordChar(char16_t c) const;

  // Edits: each leaves the caret behind what it put in, or where the text went.
  void replaceSelection(std::u16string_view chars, bool typing = false);
  void replaceSelection(const log::LogExcerpt& excerpt);
  // The selection out, or without one the character or word on that side of the caret.
  void erase(Erase what);
  void removeSelection();

  // Keeps the caret and the anchor on their text through a change of the log.
  void logChanged(const log::ReceiveLog::Change& change);

 private:
  log::ReceiveLog& log_;
  const LogLayout& layout_;
  const WordChars& words_;
  Pos caret_ = 0;
  Pos anchor_ = 0;
  double wantedX_ = -1;  // -1: where the caret is
};

}  // namespace porttool::logview
