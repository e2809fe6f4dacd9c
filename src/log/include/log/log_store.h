#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace porttool::log {

class LogExcerpt;
class ReceivedFiles;
class Releaser;

// The log's text, kept compactly. Its characters are the 256 byte values (each a character of
// the code page, a control byte one character too) and the line break, which is CR LF in the
// saved text but one character here, so that a CR or LF received as a character never reads as
// a break. Positions count characters, a line break as one; lines are numbered from 0, and an
// empty text is one empty line.
//
// A piece table over two append-only buffers: received items are kept as the received bytes
// themselves, in runs of one format (HEX: two digits and a comma; character: the byte and a
// comma) whose line breaks, every 60 characters by the line rule, follow from where the run
// began; everything else (typed, pasted, parts of items an edit cut through) is kept as bytes.
// The pieces sit in blocks that know their lengths and line breaks, which is the index of line
// starts. Appending received items to the run at the end is amortised constant time; text is
// made only when asked for.
class LogStore {
 public:
  using Pos = std::int64_t;

  // A line break among the characters 0..255 of a text handed in or out.
  static constexpr char16_t kBreak = 0x100;

  LogStore();
  LogStore(const LogStore&) = delete;
  LogStore& operator=(const LogStore&) = delete;
  ~LogStore();

  Pos size() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::int64_t lineCount() const { return breaks_ + 1; }
  bool endsWithBreak() const;

  // Where a line starts, and its characters without the break that ends it.
  Pos lineStart(std::int64_t line) const;
  Pos lineLength(std::int64_t line) const;
  // The line that holds `pos`; a line break belongs to the line it ends, size() to the last line.
  std::int64_t lineOf(Pos pos) const;

  // The characters of [from, to), a line break as kBreak, appended to `out`.
  void text(Pos from, Pos to, std::u16string& out) const;
  std::u16string text(Pos from, Pos to) const {
    std::u16string out;
    text(from, to, out);
    return out;
  }
  // The same characters handed to `out` in pieces of at most about kSaveChunk characters, in
  // order; no piece is empty. Makes no copy of the whole stretch.
  void text(Pos from, Pos to, const std::function<void(std::u16string_view)>& out) const;
  // The bytes of [from, to) as they are saved, a line break as CR LF, handed to `out` in pieces
  // of at most about kSaveChunk bytes, in order; no piece is empty.
  static constexpr std::size_t kSaveChunk = 1 << 20;
  void bytes(Pos from, Pos to, const std::function<void(std::string_view)>& out) const;
  // The characters of [from, to) one byte each, a line break as "\n" (which a received LF reads
  // as too: who must tell them apart asks text()), in pieces as bytes() hands them out. One
  // character a byte, so the n-th byte handed out is the character at from + n.
  void chars(Pos from, Pos to, const std::function<void(std::string_view)>& out) const;

  // Received items and typed characters as the bytes they stand for, for finding bytes: a
  // stretch of one run's items (each shown as `width` characters, 2 or 3, from its byte on) or
  // of characters (width 1, the character its own byte). Line breaks are no bytes: the line
  // rule's and typed ones alike lie between spans or between a run's items.
  struct ByteSpan {
    std::string_view bytes;
    int width = 1;
    // Where the first character of bytes[i] is.
    Pos posOf(std::size_t i) const;

    Pos at = 0;                  // of bytes[0]'s first character (characters)
    std::int64_t received = -1;  // items: bytes[0]'s number among all the bytes received
    Pos runStart = 0;            // items: where the run's first item begins
    std::int64_t item = 0;       // items: bytes[0]'s number in the run
    std::uint8_t phase = 0;      // items: the column the run began at
  };
  // The spans of [from, to) in order, holding every byte whose first character lies there; `out`
  // returns false to stop.
  void byteSpans(Pos from, Pos to, const std::function<bool(const ByteSpan&)>& out) const;

  // Inserts characters (bytes, kBreak for a line break; anything else above 255 is taken as a
  // byte's low eight bits, which callers never hand in) at `at`, 0 <= at <= size().
  void insert(Pos at, std::u16string_view chars);
  // Inserts an excerpt's characters at `at`, all of them or (throwing) none.
  void insert(Pos at, const LogExcerpt& excerpt);
  // Removes [from, to).
  void remove(Pos from, Pos to);
  // Empties the store at once; its memory goes back to the system on a thread of its own (an
  // excerpt that shares chunks keeps those until it goes).
  void clear();

  // A stretch taken out of the store, kept for putting back: the pieces themselves and a share in
  // the bytes they read, never a copy of the text. Only the store it came from takes it back.
  class Cut {
   public:
    Cut();
    Cut(Cut&&) noexcept;
    Cut& operator=(Cut&&) noexcept;
    ~Cut();
    Pos size() const;
    // The bytes it keeps alive (chunks shared with the store count too) and its pieces.
    std::size_t memoryBytes() const;

   private:
    friend class LogStore;
    struct Data;
    std::unique_ptr<Data> data_;
  };
  // Removes [from, to) as remove() does and hands back what went.
  Cut take(Pos from, Pos to);
  // Puts a cut of this store back at `at`, 0 <= at <= size(); the cut stays as it is.
  void put(Pos at, const Cut& cut);
  // Lets go of `garbage` (cuts, and what holds them) on the thread that gives a cleared store's
  // memory back, as clear() does.
  void release(std::shared_ptr<void> garbage);

  // Inserts received items of one format at `at`: each byte as two upper-case hex digits and a
  // comma (hex) or as itself and a comma, the first item beginning at column `column` of its
  // line, and a line break in front of every item that would begin at column 60 or more, as the
  // line rule has it. Returns the column behind the last item. Items that continue the run in
  // front of `at` extend it. `number`: the first item's number among the received bytes, for
  // finding them in the received files (none: -1, and the items are kept in memory).
  int insertItems(Pos at, std::span<const std::uint8_t> items, bool hex, int column,
                  std::int64_t number = -1);

  // Where received bytes lie besides: the store reads those it can from there, through a
  // mapping, instead of keeping them (see ReceivedFiles). None: all are kept in memory.
  void setReceivedFiles(std::shared_ptr<ReceivedFiles> files);

  // [from, to) as it is now, whatever is done to the store afterwards (see LogExcerpt).
  LogExcerpt excerpt(Pos from, Pos to) const;

  // Bytes received so far, the number the next received byte gets (see ByteSpan::received).
  std::int64_t receivedCount() const;

  // Memory the store holds for its text: the buffers and the pieces; received bytes read from
  // a file's mapping are no memory of the process's and count in mappedBytes() instead.
  std::size_t memoryBytes() const;
  std::size_t mappedBytes() const;

 private:
  struct Piece;
  struct Block;
  struct Place {
    std::size_t block;
    std::size_t piece;
    Pos offset;  // into the piece
    Pos start;   // of the piece
  };
  class Buffer;

  Place find(Pos pos) const;
  std::size_t splitAt(Pos pos, std::size_t& block);
  void insertPieces(std::size_t block, std::size_t index, std::span<const Piece> pieces);
  void recount(std::size_t block);
  void splitBlockIfLarge(std::size_t block) noexcept;
  template <typename Sink>
  void visit(Pos from, Pos to, Sink& sink) const;
  template <typename Sink>
  void runChars(const Piece& piece, Pos begin, Pos end, Sink& sink) const;
  void saveRun(const Piece& piece, Pos begin, Pos end, std::string& out,
               std::string_view lineBreak) const;
  void eightBit(Pos from, Pos to, std::string_view lineBreak,
                const std::function<void(std::string_view)>& out) const;
  void pieceOfText(std::u16string_view chars, std::vector<Piece>& out);
  void removeRange(Pos from, Pos to, std::vector<Piece>* keep);
  int insertRun(Pos at, std::int64_t start, std::int64_t count, int width, int column);

  std::vector<Block> blocks_;
  std::unique_ptr<Buffer> received_;
  std::unique_ptr<Buffer> typed_;
  Pos length_ = 0;
  std::int64_t breaks_ = 0;
  std::unique_ptr<Releaser> releaser_;  // made at the first clear
  std::shared_ptr<ReceivedFiles> files_;
};

// A stretch of a log as it was when it was taken, unchanged by whatever is done to the log later,
// even a clear. Cheap to take: it shares the bytes the stretch is made from (they never change
// once they are in the log) and copies only the index around it; it keeps those bytes alive when
// the log lets them go. Its text is made only when asked for.
class LogExcerpt {
 public:
  using Pos = LogStore::Pos;

  LogExcerpt() = default;

  Pos size() const { return size_; }
  // Its characters as LogStore::text hands them out, in pieces.
  void text(const std::function<void(std::u16string_view)>& out) const;
  // Its bytes as LogStore::bytes hands them out, in pieces. Another thread may do this while the
  // log goes on changing: nothing it reads is written again.
  void bytes(const std::function<void(std::string_view)>& out) const;
  // Memory it holds: the chunks it shares (also while the log still has them) and its index.
  std::size_t memoryBytes() const;
  // What reads it on another thread reads: an unchanging store, the stretch at offset() in it.
  const LogStore* store() const { return store_.get(); }
  Pos offset() const { return offset_; }

 private:
  friend class LogStore;
  LogExcerpt(std::shared_ptr<const LogStore> store, Pos offset, Pos size);

  std::shared_ptr<const LogStore> store_;  // an unchanging copy of the index around the stretch
  Pos offset_ = 0;
  Pos size_ = 0;
};

}  // namespace porttool::log
