#pragma once

#include "log/log_store.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace porttool::log {

// What the find line looks for in the log.
struct FindQuery {
  enum class Mode { Text, Bytes };
  Mode mode = Mode::Text;
  // Text: the characters as the log shows them, a line break as LogStore::kBreak.
  // Bytes: the bytes received items or typed characters stand for.
  std::u16string text;
  std::string bytes;
  // Text: when off, two characters match when `fold` maps them to the same character.
  bool matchCase = false;
  std::array<std::uint8_t, 256> fold = asciiFold();

  bool empty() const { return mode == Mode::Text ? text.empty() : bytes.empty(); }
  // A, ..., Z as a, ..., z; every other character itself.
  static std::array<std::uint8_t, 256> asciiFold();
};

// The bytes a bytes query stands for, from what was typed (characters 0..255): numbers in the
// number line's own forms ("13 10", "$0D,$0A") when it is nothing but good number tokens and
// blanks or commas between them, otherwise its characters themselves ("OK", "AB").
std::string bytesOfQuery(std::u16string_view typed);

// [from, to): where a match lies in the log's characters. In bytes mode it runs from the first
// character of its first byte to the last of its last, comma included.
struct FindMatch {
  LogStore::Pos from = 0;
  LogStore::Pos to = 0;
  bool operator==(const FindMatch&) const = default;
};

// Finds a query in a log store, reading it a chunk at a time, never a copy of its text: received
// runs as their bytes (in bytes mode directly, in text mode through their format), typed text
// as its characters. Another thread may search an excerpt's store while the log changes. A
// search stops soon after `cancel` turns true and then finds nothing.
class LogFinder {
 public:
  using Pos = LogStore::Pos;

  explicit LogFinder(FindQuery query);
  const FindQuery& query() const { return query_; }

  // The first match that begins in [from, to).
  std::optional<FindMatch> first(const LogStore& store, Pos from, Pos to,
                                 const std::atomic<bool>* cancel = nullptr) const;
  // The last match that begins in [from, to).
  std::optional<FindMatch> last(const LogStore& store, Pos from, Pos to,
                                const std::atomic<bool>* cancel = nullptr) const;

  // Matches counted from the start as next-match steps them: each one from the end of the one
  // before. `before` is how many begin in front of `mark`.
  struct Count {
    std::int64_t total = 0;
    std::int64_t before = 0;
    bool cancelled = false;
  };
  Count count(const LogStore& store, Pos mark = 0, const std::atomic<bool>* cancel = nullptr) const;

 private:
  // Hands each match beginning in [from, to) to `found` in order, overlapping ones too, until it
  // returns false. Returns false when cancelled.
  template <typename Found>
  bool scan(const LogStore& store, Pos from, Pos to, const std::atomic<bool>* cancel,
            Found&& found) const;
  template <typename Found>
  bool scanText(const LogStore& store, Pos from, Pos to, const std::atomic<bool>* cancel,
                Found& found) const;
  template <typename Found>
  bool scanBytes(const LogStore& store, Pos from, Pos to, const std::atomic<bool>* cancel,
                 Found& found) const;
  bool verify(const LogStore& store, Pos at) const;

  FindQuery query_;
  std::string needle_;       // text: one byte a character, a break as "\n", folded
  bool needsCheck_ = false;  // text: "\n" in the needle may be a break or a received LF
  bool folds_ = false;
};

}  // namespace porttool::log
