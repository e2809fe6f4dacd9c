#include "log/log_store.h"

#include "base/integer_text.h"
#include "log/log_item.h"
#include "log/received_files.h"

#include "chunk_memory.h"
#include "releaser.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace porttool::log {

namespace {

using Pos = LogStore::Pos;

constexpr std::size_t kChunkBits = 20;
constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;
// A chunk of received bytes can be a file's window.
static_assert(kChunk == ReceivedFiles::kWindow);
// Pieces in a block before it is split in two.
constexpr std::size_t kMaxPieces = 512;

// The shape of a run of items of one format: where its line breaks fall, from the column its
// first item begins at. Items fill a line while it is shorter than 60 characters; the first
// line holds `first` items, every later one a break and `perLine` items (61 characters in all,
// 20 HEX items or 30 character items).
struct RunShape {
  static constexpr int kSegment = kLogLineWidth + 1;

  RunShape(int itemWidth, int column)
      : width(itemWidth),
        phase(std::min(column, kLogLineWidth)),
        perLine((kLogLineWidth + itemWidth - 1) / itemWidth),
        first(phase >= kLogLineWidth ? 0 : (kLogLineWidth - phase + itemWidth - 1) / itemWidth) {}

  std::int64_t breaksIn(std::int64_t items) const {
    return items <= first ? 0 : (items - first + perLine - 1) / perLine;
  }
  Pos length(std::int64_t items) const { return items * width + breaksIn(items); }
  bool breakBefore(std::int64_t item) const {
    return item >= first && (item - first) % perLine == 0;
  }
  int columnOf(std::int64_t item) const {
    return item < first ? phase + static_cast<int>(item) * width
                        : static_cast<int>((item - first) % perLine) * width;
  }
  int endColumn(std::int64_t items) const {
    return items == 0 ? phase : columnOf(items - 1) + width;
  }

  struct Spot {
    std::int64_t item;
    int offset;    // into the item's characters
    bool atBreak;  // on the line break in front of the item
  };
  Spot locate(Pos p) const {
    const Pos firstLine = first * width;
    if (p < firstLine) return {p / width, static_cast<int>(p % width), false};
    const Pos q = p - firstLine;
    const std::int64_t line = q / kSegment;
    const int r = static_cast<int>(q % kSegment);
    const std::int64_t item = first + line * perLine;
    if (r == 0) return {item, 0, true};
    return {item + (r - 1) / width, (r - 1) % width, false};
  }
  std::int64_t breaksBefore(Pos p) const {
    const Pos firstLine = first * width;
    if (p <= firstLine) return 0;
    const Pos q = p - firstLine;
    return q / kSegment + (q % kSegment == 0 ? 0 : 1);
  }
  // The position behind the n-th line break of the run (from 1).
  Pos behindBreak(std::int64_t n) const { return first * width + (n - 1) * kSegment + 1; }

  int width;
  int phase;
  int perLine;
  std::int64_t first;
};

// What bytes() and text() hand out, gathered into pieces of about a save chunk.
template <typename String>
struct Pieces {
  const std::function<void(std::basic_string_view<typename String::value_type>)>& out;
  String buffer;
  void flushIfFull() {
    if (buffer.size() >= LogStore::kSaveChunk) flush();
  }
  void flush() {
    if (!buffer.empty()) out(buffer);
    buffer.clear();
  }
  // A short stretch needs no chunk-sized buffer.
  void reserveFor(Pos characters, std::size_t perCharacter) {
    buffer.reserve(std::min<std::size_t>(
                       LogStore::kSaveChunk,
                       static_cast<std::size_t>(std::max<Pos>(characters, 0)) * perCharacter) +
                   64);
  }
};

}  // namespace

// Bytes in chunks that never move, so that growing never copies what is there and memory is
// taken as the bytes come. Bytes once appended never change, so an excerpt can share the chunks
// it reads from and keep them alive after the log has let them go.
//
// Received bytes that a file holds too (ReceivedFiles) are kept so that a chunk is a window of
// that file: they begin a fresh chunk at their offset into their window, and once a chunk is
// filled (or the bytes go on elsewhere) its memory gives way to a read-only mapping of the
// window, which then never changes. A reader holding the memory chunk keeps it until it is done.
class LogStore::Buffer {
 public:
  struct Chunk {
    std::shared_ptr<const std::uint8_t[]> bytes;
    bool mapped = false;  // a file's window: no memory of the process's own
  };
  using Chunks = std::vector<std::pair<std::size_t, Chunk>>;

  std::int64_t size() const { return size_; }
  std::size_t memory() const { return (count(false) + (spare_ ? 1 : 0)) * kChunk; }
  std::size_t mapped() const { return count(true) * kChunk; }

  // Appends bytes that lie in no file, behind the others; returns where the first one is.
  std::int64_t append(const std::uint8_t* data, std::size_t n) {
    return append(data, n, ReceivedFiles::Place{}, nullptr);
  }

  // Appends bytes that `place` says lie in a file (or in none, file < 0): behind the bytes in
  // front when those lie just before them there, otherwise in a fresh chunk. Returns where the
  // first one is; they lie together from there.
  std::int64_t append(const std::uint8_t* data, std::size_t n, const ReceivedFiles::Place& place,
                      ReceivedFiles* files) {
    if (place.file != file_ || (file_ >= 0 && place.offset != fileAt_)) {
      if ((static_cast<std::size_t>(size_) & (kChunk - 1)) != 0) {
        finishChunk(files);
        size_ = static_cast<std::int64_t>((static_cast<std::size_t>(size_) | (kChunk - 1)) + 1);
      }
      file_ = place.file;
      fileAt_ = place.offset;
      // The same offset into the chunk as into the file's window.
      if (file_ >= 0) size_ += static_cast<std::int64_t>(fileAt_ & (kChunk - 1));
    }
    const std::int64_t start = size_;
    while (n > 0) {
      const std::size_t c = static_cast<std::size_t>(size_) >> kChunkBits;
      const std::size_t at = static_cast<std::size_t>(size_) & (kChunk - 1);
      if (c >= chunks_.size() || !chunks_[c].bytes) {
        auto fresh = spare_ ? std::exchange(spare_, nullptr) : newChunk(kChunk);
        if (chunks_.size() <= c) chunks_.resize(c + 1);
        chunks_[c] = Chunk{fresh, false};
        tail_ = std::move(fresh);
        tailFrom_ = at;
      }
      const std::size_t part = std::min(n, kChunk - at);
      std::memcpy(tail_.get() + at, data, part);
      data += part;
      n -= part;
      size_ += static_cast<std::int64_t>(part);
      if (file_ >= 0) fileAt_ += part;
      if ((static_cast<std::size_t>(size_) & (kChunk - 1)) == 0) finishChunk(files);
    }
    return start;
  }

  std::uint8_t at(std::int64_t i) const {
    return chunks_[static_cast<std::size_t>(i) >> kChunkBits]
        .bytes[static_cast<std::size_t>(i) & (kChunk - 1)];
  }

  // The bytes from i on that lie together, at most n of them.
  std::string_view span(std::int64_t i, std::int64_t n) const {
    const std::size_t at = static_cast<std::size_t>(i) & (kChunk - 1);
    const std::size_t part = std::min<std::size_t>(static_cast<std::size_t>(n), kChunk - at);
    return {reinterpret_cast<const char*>(
                chunks_[static_cast<std::size_t>(i) >> kChunkBits].bytes.get() + at),
            part};
  }

  // Takes a share in the chunks that hold bytes [from, to) of `other`, without copying them.
  void share(const Buffer& other, std::int64_t from, std::int64_t to) {
    if (from >= to) return;
    chunks_.resize(other.chunks_.size());
    size_ = other.size_;
    for (auto c = static_cast<std::size_t>(from) >> kChunkBits;
         c <= static_cast<std::size_t>(to - 1) >> kChunkBits; ++c)
      chunks_[c] = other.chunks_[c];
  }

  // An empty buffer that goes on where this one ends, at the next chunk: a cleared store does
  // not give its chunks' numbers out again, so that a cut taken before can bring its chunks back
  // to where its pieces look for them.
  std::unique_ptr<Buffer> successor() const {
    auto next = std::make_unique<Buffer>();
    next->chunks_.resize(chunks_.size());
    next->size_ = static_cast<std::int64_t>(chunks_.size() << kChunkBits);
    return next;
  }

  // The chunks that hold bytes [from, to), shared, with their numbers.
  void shareInto(std::int64_t from, std::int64_t to, Chunks& out) const {
    if (from >= to) return;
    for (auto c = static_cast<std::size_t>(from) >> kChunkBits;
         c <= static_cast<std::size_t>(to - 1) >> kChunkBits; ++c)
      if (out.empty() || out.back().first < c) out.emplace_back(c, chunks_[c]);
  }
  void adopt(std::size_t c, const Chunk& chunk) {
    if (!chunks_[c].bytes) chunks_[c] = chunk;
  }

 private:
  std::size_t count(bool mapped) const {
    return static_cast<std::size_t>(
        std::count_if(chunks_.begin(), chunks_.end(),
                      [&](const Chunk& c) { return c.bytes != nullptr && c.mapped == mapped; }));
  }

  // The chunk being filled takes no more bytes: when a file holds them, its window takes the
  // chunk's place, if it can be mapped and shows the same bytes.
  void finishChunk(ReceivedFiles* files) {
    std::shared_ptr<std::uint8_t[]> tail = std::exchange(tail_, nullptr);
    if (!tail || !files || file_ < 0 || size_ == 0) return;
    const std::size_t c = static_cast<std::size_t>(size_ - 1) >> kChunkBits;
    const std::size_t used = static_cast<std::size_t>(size_) - (c << kChunkBits);
    if (fileAt_ < used || tailFrom_ >= used) return;
    std::shared_ptr<const std::uint8_t[]> window =
        files->map(file_, fileAt_ - used, used, tailFrom_, tail.get() + tailFrom_);
    if (!window) return;
    chunks_[c] = Chunk{std::move(window), true};
    // Its memory, already the process's, takes the next bytes unless a reader still holds it.
    if (tail.use_count() == 1) spare_ = std::move(tail);
  }

  std::vector<Chunk> chunks_;
  std::int64_t size_ = 0;
  // The chunk being filled while its bytes are the process's memory, and where in it the bytes
  // appended since it was made begin (those in front of them belong to nothing).
  std::shared_ptr<std::uint8_t[]> tail_;
  std::size_t tailFrom_ = 0;
  std::shared_ptr<std::uint8_t[]> spare_;  // a chunk's memory a mapping replaced, for the next
  // The file that holds the last bytes appended, and the offset there of the next byte in a row.
  std::int64_t file_ = -1;
  std::uint64_t fileAt_ = 0;
};

struct LogStore::Piece {
  enum Kind : std::uint8_t { Text, Break, Run };

  static Piece text(std::int64_t start, std::int64_t count) {
    return {Text, 0, 0, start, count, count, 0};
  }
  static Piece lineBreaks(std::int64_t count) { return {Break, 0, 0, 0, count, count, count}; }
  static Piece run(int width, int column, std::int64_t start, std::int64_t count) {
    Piece p{Run,
            static_cast<std::uint8_t>(width),
            static_cast<std::uint8_t>(std::min(column, kLogLineWidth)),
            start,
            count,
            0,
            0};
    p.reshape();
    return p;
  }

  RunShape shape() const { return RunShape(width, phase); }
  void reshape() {
    const RunShape s = shape();
    length = s.length(count);
    breaks = s.breaksIn(count);
  }

  Kind kind;
  std::uint8_t width;  // a run's characters per item with its comma: 3 (HEX) or 2
  std::uint8_t phase;  // the column a run's first item begins at, 60 for "on a new line"
  std::int64_t start;  // the first byte in the typed or the received buffer
  std::int64_t count;  // bytes, line breaks or items
  Pos length;          // characters
  std::int64_t breaks;
};

struct LogStore::Block {
  std::vector<Piece> pieces;
  Pos length = 0;
  std::int64_t breaks = 0;
};

LogStore::LogStore() : received_(std::make_unique<Buffer>()), typed_(std::make_unique<Buffer>()) {}

LogStore::~LogStore() = default;

bool LogStore::endsWithBreak() const {
  return !blocks_.empty() && blocks_.back().pieces.back().kind == Piece::Break;
}

LogStore::Place LogStore::find(Pos pos) const {
  Pos start = 0;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const Block& block = blocks_[b];
    if (pos >= start + block.length) {
      start += block.length;
      continue;
    }
    for (std::size_t i = 0; i < block.pieces.size(); ++i) {
      const Piece& piece = block.pieces[i];
      if (pos < start + piece.length) return {b, i, pos - start, start};
      start += piece.length;
    }
  }
  if (blocks_.empty()) return {0, 0, 0, 0};
  return {blocks_.size() - 1, blocks_.back().pieces.size(), 0, length_};
}

Pos LogStore::lineStart(std::int64_t line) const {
  if (line <= 0) return 0;
  if (line > breaks_) return length_;
  std::int64_t need = line;
  Pos start = 0;
  for (const Block& block : blocks_) {
    if (need > block.breaks) {
      need -= block.breaks;
      start += block.length;
      continue;
    }
    for (const Piece& piece : block.pieces) {
      if (need > piece.breaks) {
        need -= piece.breaks;
        start += piece.length;
        continue;
      }
      return start + (piece.kind == Piece::Break ? need : piece.shape().behindBreak(need));
    }
  }
  return length_;
}

std::int64_t LogStore::lineOf(Pos pos) const {
  std::int64_t line = 0;
  Pos start = 0;
  for (const Block& block : blocks_) {
    if (pos >= start + block.length) {
      line += block.breaks;
      start += block.length;
      continue;
    }
    for (const Piece& piece : block.pieces) {
      if (pos >= start + piece.length) {
        line += piece.breaks;
        start += piece.length;
        continue;
      }
      const Pos offset = pos - start;
      if (piece.kind == Piece::Break) return line + offset;
      if (piece.kind == Piece::Run) return line + piece.shape().breaksBefore(offset);
      return line;
    }
  }
  return line;
}

Pos LogStore::lineLength(std::int64_t line) const {
  const Pos start = lineStart(line);
  const Pos end = line < breaks_ ? lineStart(line + 1) - 1 : length_;
  return end - start;
}

template <typename Sink>
void LogStore::visit(Pos from, Pos to, Sink& sink) const {
  from = std::max<Pos>(from, 0);
  to = std::min(to, length_);
  if (from >= to) return;
  const Place at = find(from);
  Pos pos = from;
  Pos begin = at.offset;  // into the first piece; the others are read from their start
  for (std::size_t b = at.block; b < blocks_.size() && pos < to; ++b) {
    const std::vector<Piece>& pieces = blocks_[b].pieces;
    for (std::size_t i = b == at.block ? at.piece : 0; i < pieces.size() && pos < to;
         ++i, begin = 0) {
      const Piece& piece = pieces[i];
      const Pos end = std::min(piece.length, begin + (to - pos));
      pos += end - begin;
      switch (piece.kind) {
        case Piece::Text:
          for (Pos p = begin; p < end;) {
            const std::string_view part = typed_->span(piece.start + p, end - p);
            sink.bytes(part.data(), part.size());
            p += static_cast<Pos>(part.size());
          }
          break;
        case Piece::Break:
          sink.lineBreaks(end - begin);
          break;
        case Piece::Run:
          sink.run(piece, begin, end);
          break;
      }
    }
  }
}

template <typename Sink>
void LogStore::runChars(const Piece& piece, Pos begin, Pos end, Sink& sink) const {
  const RunShape shape = piece.shape();
  const RunShape::Spot spot = shape.locate(begin);
  std::int64_t item = spot.item;
  int offset = spot.offset;
  bool pendingBreak = spot.atBreak;
  char chars[3] = {0, 0, ','};
  for (Pos p = begin; p < end;) {
    if (pendingBreak) {
      sink.lineBreaks(1);
      pendingBreak = false;
      ++p;
      continue;
    }
    const std::uint8_t byte = received_->at(piece.start + item);
    if (shape.width == 3) {
      chars[0] = kHexDigits[byte >> 4];
      chars[1] = kHexDigits[byte & 15];
    } else {
      chars[1] = static_cast<char>(byte);
    }
    const char* first = shape.width == 3 ? chars : chars + 1;
    const int n = static_cast<int>(std::min<Pos>(shape.width - offset, end - p));
    sink.bytes(first + offset, static_cast<std::size_t>(n));
    p += n;
    offset = 0;
    ++item;
    pendingBreak = item < piece.count && shape.breakBefore(item);
  }
}

void LogStore::saveRun(const Piece& piece, Pos begin, Pos end, std::string& out,
                       std::string_view lineBreak) const {
  const RunShape shape = piece.shape();
  // The run as units of an item with the line break in front of it, if it has one: a partial
  // unit at either end goes character by character, the whole ones in between line by line.
  const auto unitOf = [&](Pos p) -> std::pair<std::int64_t, Pos> {
    if (p >= piece.length) return {piece.count, 0};
    const RunShape::Spot spot = shape.locate(p);
    if (spot.atBreak) return {spot.item, 0};
    return {spot.item, (shape.breakBefore(spot.item) ? 1 : 0) + spot.offset};
  };
  struct Chars {
    std::string& out;
    std::string_view lineBreak;
    void bytes(const char* p, std::size_t n) { out.append(p, n); }
    void lineBreaks(Pos n) {
      for (Pos i = 0; i < n; ++i) out += lineBreak;
    }
  } chars{out, lineBreak};
  auto [first, firstOffset] = unitOf(begin);
  const auto [last, lastOffset] = unitOf(end);
  if (first == last) return runChars(piece, begin, end, chars);
  if (firstOffset > 0) {
    runChars(piece, begin, shape.length(first + 1), chars);
    ++first;
  }
  // The first item at or behind `first` that begins a line.
  std::int64_t nextBreak =
      first <= shape.first
          ? shape.first
          : shape.first + (first - shape.first + shape.perLine - 1) / shape.perLine * shape.perLine;
  for (std::int64_t item = first; item < last;) {
    if (item == nextBreak) {
      out += lineBreak;
      nextBreak += shape.perLine;
    }
    const std::int64_t lineEnd = std::min(last, nextBreak);
    while (item < lineEnd) {
      const std::string_view bytes = received_->span(piece.start + item, lineEnd - item);
      const std::size_t at = out.size();
      out.resize(at + bytes.size() * static_cast<std::size_t>(shape.width));
      char* p = out.data() + at;
      if (shape.width == 3) {
        for (const char c : bytes) {
          const auto b = static_cast<std::uint8_t>(c);
          p[0] = kHexDigits[b >> 4];
          p[1] = kHexDigits[b & 15];
          p[2] = ',';
          p += 3;
        }
      } else {
        for (const char c : bytes) {
          p[0] = c;
          p[1] = ',';
          p += 2;
        }
      }
      item += static_cast<std::int64_t>(bytes.size());
    }
  }
  if (lastOffset > 0) runChars(piece, shape.length(last), end, chars);
}

void LogStore::text(Pos from, Pos to, std::u16string& out) const {
  struct Sink {
    std::u16string& out;
    void bytes(const char* p, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i)
        out += static_cast<char16_t>(static_cast<std::uint8_t>(p[i]));
    }
    void lineBreaks(Pos n) { out.append(static_cast<std::size_t>(n), kBreak); }
    void run(const Piece& piece, Pos begin, Pos end) { store.runChars(piece, begin, end, *this); }
    const LogStore& store;
  } sink{out, *this};
  visit(from, to, sink);
}

void LogStore::bytes(Pos from, Pos to, const std::function<void(std::string_view)>& out) const {
  eightBit(from, to, "\r\n", out);
}

void LogStore::chars(Pos from, Pos to, const std::function<void(std::string_view)>& out) const {
  eightBit(from, to, "\n", out);
}

void LogStore::eightBit(Pos from, Pos to, std::string_view lineBreak,
                        const std::function<void(std::string_view)>& out) const {
  struct Sink : Pieces<std::string> {
    void bytes(const char* p, std::size_t n) {
      buffer.append(p, n);
      flushIfFull();
    }
    void lineBreaks(Pos n) {
      for (Pos i = 0; i < n; ++i) {
        buffer += lineBreak;
        flushIfFull();
      }
    }
    // A long run goes in parts that fill the buffer up to a chunk: a character is a byte, and a
    // line break, at most one in 61 characters, two.
    void run(const Piece& piece, Pos begin, Pos end) {
      for (Pos p = begin; p < end;) {
        const auto room = static_cast<Pos>(kSaveChunk - std::min(buffer.size(), kSaveChunk));
        const Pos part = std::min<Pos>(end - p, std::max<Pos>(room * 61 / 62, 1));
        store.saveRun(piece, p, p + part, buffer, lineBreak);
        flushIfFull();
        p += part;
      }
    }
    const LogStore& store;
    std::string_view lineBreak;
  } sink{{out, {}}, *this, lineBreak};
  // Twice its characters at most.
  sink.reserveFor(to - from, 2);
  visit(from, to, sink);
  sink.flush();
}

void LogStore::text(Pos from, Pos to, const std::function<void(std::u16string_view)>& out) const {
  struct Sink : Pieces<std::u16string> {
    const LogStore& store;
    std::string saved;
    void bytes(const char* p, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i)
        buffer += static_cast<char16_t>(static_cast<std::uint8_t>(p[i]));
      flushIfFull();
    }
    void lineBreaks(Pos n) {
      while (n > 0) {
        const auto part = std::min<std::size_t>(static_cast<std::size_t>(n), kSaveChunk);
        buffer.append(part, kBreak);
        n -= static_cast<Pos>(part);
        flushIfFull();
      }
    }
    // A run line by line, as it is saved: its CR LF pairs are its line breaks, since a CR item
    // is followed by its comma.
    void run(const Piece& piece, Pos begin, Pos end) {
      for (Pos p = begin; p < end;) {
        const Pos part = std::min<Pos>(end - p, static_cast<Pos>(kSaveChunk));
        saved.clear();
        store.saveRun(piece, p, p + part, saved, "\r\n");
        for (std::size_t i = 0; i < saved.size(); ++i) {
          if (saved[i] == '\r' && i + 1 < saved.size() && saved[i + 1] == '\n') {
            buffer += kBreak;
            ++i;
          } else {
            buffer += static_cast<char16_t>(static_cast<std::uint8_t>(saved[i]));
          }
        }
        flushIfFull();
        p += part;
      }
    }
  } sink{{out, {}}, *this, {}};
  sink.reserveFor(to - from, 1);
  visit(from, to, sink);
  sink.flush();
}

Pos LogStore::ByteSpan::posOf(std::size_t i) const {
  if (width == 1) return at + static_cast<Pos>(i);
  const RunShape shape(width, phase);
  const std::int64_t n = item + static_cast<std::int64_t>(i);
  return runStart + n * width + shape.breaksIn(n + 1);
}

void LogStore::byteSpans(Pos from, Pos to, const std::function<bool(const ByteSpan&)>& out) const {
  from = std::max<Pos>(from, 0);
  to = std::min(to, length_);
  if (from >= to) return;
  const Place at = find(from);
  Pos start = at.start;
  for (std::size_t b = at.block; b < blocks_.size() && start < to; ++b) {
    const std::vector<Piece>& pieces = blocks_[b].pieces;
    for (std::size_t i = b == at.block ? at.piece : 0; i < pieces.size() && start < to; ++i) {
      const Piece& piece = pieces[i];
      const Pos begin = std::max(from, start) - start;
      const Pos end = std::min(to, start + piece.length) - start;
      if (piece.kind == Piece::Text) {
        for (Pos p = begin; p < end;) {
          ByteSpan span;
          span.bytes = typed_->span(piece.start + p, end - p);
          span.at = start + p;
          if (!out(span)) return;
          p += static_cast<Pos>(span.bytes.size());
        }
      } else if (piece.kind == Piece::Run) {
        const RunShape shape = piece.shape();
        const RunShape::Spot first = shape.locate(begin);
        const RunShape::Spot last = shape.locate(end - 1);
        std::int64_t item = first.item + (first.atBreak || first.offset == 0 ? 0 : 1);
        const std::int64_t stop = last.atBreak ? last.item : last.item + 1;
        while (item < stop) {
          ByteSpan span;
          span.bytes = received_->span(piece.start + item, stop - item);
          span.width = shape.width;
          span.runStart = start;
          span.item = item;
          span.received = piece.start + item;
          span.phase = static_cast<std::uint8_t>(shape.phase);
          span.at = span.posOf(0);
          if (!out(span)) return;
          item += static_cast<std::int64_t>(span.bytes.size());
        }
      }
      start += piece.length;
    }
  }
}

struct LogStore::Cut::Data {
  using Chunks = Buffer::Chunks;
  const LogStore* origin = nullptr;
  std::vector<Piece> pieces;
  Pos length = 0;
  Chunks typed;
  Chunks received;
};

LogStore::Cut::Cut() = default;
LogStore::Cut::Cut(Cut&&) noexcept = default;
LogStore::Cut& LogStore::Cut::operator=(Cut&&) noexcept = default;
LogStore::Cut::~Cut() = default;

LogStore::Pos LogStore::Cut::size() const {
  return data_ ? data_->length : 0;
}

std::size_t LogStore::Cut::memoryBytes() const {
  if (!data_) return 0;
  std::size_t chunks = data_->typed.size();
  for (const auto& [c, chunk] : data_->received) chunks += chunk.mapped ? 0 : 1;
  return chunks * kChunk + data_->pieces.capacity() * sizeof(Piece);
}

LogStore::Cut LogStore::take(Pos from, Pos to) {
  Cut cut;
  cut.data_ = std::make_unique<Cut::Data>();
  Cut::Data& data = *cut.data_;
  data.origin = this;
  from = std::max<Pos>(from, 0);
  to = std::min(to, length_);
  if (from >= to) return cut;
  removeRange(from, to, &data.pieces);
  // The chunks go with the pieces before a clear lets them go.
  for (const Piece& piece : data.pieces) {
    data.length += piece.length;
    if (piece.kind == Piece::Text)
      typed_->shareInto(piece.start, piece.start + piece.count, data.typed);
    else if (piece.kind == Piece::Run)
      received_->shareInto(piece.start, piece.start + piece.count, data.received);
  }
  if (length_ == 0) clear();
  return cut;
}

void LogStore::put(Pos at, const Cut& cut) {
  if (!cut.data_ || cut.data_->pieces.empty()) return;
  const Cut::Data& data = *cut.data_;
  if (data.origin != this) throw std::logic_error("a cut goes back only into its own log");
  at = std::clamp<Pos>(at, 0, length_);
  for (const auto& [c, chunk] : data.typed) typed_->adopt(c, chunk);
  for (const auto& [c, chunk] : data.received) received_->adopt(c, chunk);
  // A block at a time, so that blocks stay small however many pieces come back.
  const std::span<const Piece> pieces(data.pieces);
  for (std::size_t i = 0; i < pieces.size(); i += kMaxPieces) {
    const std::span<const Piece> part = pieces.subspan(i, std::min(kMaxPieces, pieces.size() - i));
    std::size_t b = 0;
    const std::size_t index = splitAt(at, b);
    insertPieces(b, index, part);
    for (const Piece& piece : part) at += piece.length;
  }
}

LogExcerpt LogStore::excerpt(Pos from, Pos to) const {
  from = std::max<Pos>(from, 0);
  to = std::min(to, length_);
  auto copy = std::make_shared<LogStore>();
  if (from >= to) return LogExcerpt(std::move(copy), 0, 0);
  // The whole blocks around the stretch, read as the log reads them, and a share in the chunks
  // that the stretch's characters come from.
  std::size_t b = 0;
  Pos start = 0;
  while (start + blocks_[b].length <= from) start += blocks_[b++].length;
  const Pos offset = from - start;
  for (Pos pos = start; b < blocks_.size() && pos < to; ++b) {
    const Block& block = blocks_[b];
    copy->blocks_.push_back(block);
    copy->length_ += block.length;
    copy->breaks_ += block.breaks;
    for (const Piece& piece : block.pieces) {
      const Pos begin = std::max(from, pos) - pos;
      const Pos end = std::min(to, pos + piece.length) - pos;
      pos += piece.length;
      if (begin >= end) continue;
      if (piece.kind == Piece::Text) {
        copy->typed_->share(*typed_, piece.start + begin, piece.start + end);
      } else if (piece.kind == Piece::Run) {
        const RunShape shape = piece.shape();
        copy->received_->share(*received_, piece.start + shape.locate(begin).item,
                               piece.start + shape.locate(end - 1).item + 1);
      }
    }
  }
  return LogExcerpt(std::move(copy), offset, to - from);
}

LogExcerpt::LogExcerpt(std::shared_ptr<const LogStore> store, Pos offset, Pos size)
    : store_(std::move(store)), offset_(offset), size_(size) {}

void LogExcerpt::text(const std::function<void(std::u16string_view)>& out) const {
  if (store_) store_->text(offset_, offset_ + size_, out);
}

void LogExcerpt::bytes(const std::function<void(std::string_view)>& out) const {
  if (store_) store_->bytes(offset_, offset_ + size_, out);
}

std::size_t LogExcerpt::memoryBytes() const {
  return store_ ? store_->memoryBytes() : 0;
}

std::size_t LogStore::splitAt(Pos pos, std::size_t& block) {
  if (blocks_.empty()) {
    blocks_.emplace_back();
    block = 0;
    return 0;
  }
  const Place at = find(pos);
  block = at.block;
  if (at.offset == 0) return at.piece;

  std::vector<Piece>& pieces = blocks_[at.block].pieces;
  const Piece piece = pieces[at.piece];
  Piece parts[5]{};
  std::size_t n = 0;
  std::size_t left = 0;  // parts in front of pos
  const Pos off = at.offset;
  switch (piece.kind) {
    case Piece::Text:
      parts[n++] = Piece::text(piece.start, off);
      left = n;
      parts[n++] = Piece::text(piece.start + off, piece.count - off);
      break;
    case Piece::Break:
      parts[n++] = Piece::lineBreaks(off);
      left = n;
      parts[n++] = Piece::lineBreaks(piece.count - off);
      break;
    case Piece::Run: {
      const RunShape shape = piece.shape();
      const RunShape::Spot spot = shape.locate(off);
      const std::int64_t i = spot.item;
      if (i > 0) parts[n++] = Piece::run(shape.width, shape.phase, piece.start, i);
      if (spot.atBreak) {
        // The break stays in front of the rest, which then begins on a new line.
        left = n;
        parts[n++] = Piece::run(shape.width, kLogLineWidth, piece.start + i, piece.count - i);
        break;
      }
      if (shape.breakBefore(i)) parts[n++] = Piece::lineBreaks(1);
      if (spot.offset == 0) {
        left = n;
        parts[n++] = Piece::run(shape.width, shape.columnOf(i), piece.start + i, piece.count - i);
        break;
      }
      // Cut through an item: its two parts become typed text.
      const std::uint8_t byte = received_->at(piece.start + i);
      const std::uint8_t chars[3] = {
          static_cast<std::uint8_t>(shape.width == 3 ? kHexDigits[byte >> 4] : byte),
          static_cast<std::uint8_t>(shape.width == 3 ? kHexDigits[byte & 15] : ','),
          static_cast<std::uint8_t>(',')};
      const std::int64_t textStart = typed_->size();
      typed_->append(chars, static_cast<std::size_t>(shape.width));
      parts[n++] = Piece::text(textStart, spot.offset);
      left = n;
      parts[n++] = Piece::text(textStart + spot.offset, shape.width - spot.offset);
      if (i + 1 < piece.count)
        parts[n++] = Piece::run(shape.width, shape.columnOf(i) + shape.width, piece.start + i + 1,
                                piece.count - i - 1);
      break;
    }
  }
  // The same characters in more pieces: the block's sums stay. The insertion goes first, so that
  // when it fails for want of memory the piece is still whole.
  pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(at.piece) + 1, parts + 1, parts + n);
  pieces[at.piece] = parts[0];
  return at.piece + left;
}

void LogStore::recount(std::size_t b) {
  Block& block = blocks_[b];
  block.length = 0;
  block.breaks = 0;
  for (const Piece& piece : block.pieces) {
    block.length += piece.length;
    block.breaks += piece.breaks;
  }
}

void LogStore::splitBlockIfLarge(std::size_t b) noexcept {
  if (blocks_[b].pieces.size() <= 2 * kMaxPieces) return;
  // Only the index's shape: without the memory for a new block, the block stays as it is and the
  // edit that grew it still stands.
  try {
    Block back;
    const std::vector<Piece>& pieces = blocks_[b].pieces;
    back.pieces.assign(pieces.begin() + static_cast<std::ptrdiff_t>(kMaxPieces), pieces.end());
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(back));
  } catch (const std::bad_alloc&) {
    return;
  }
  blocks_[b].pieces.resize(kMaxPieces);
  recount(b);
  recount(b + 1);
}

void LogStore::insertPieces(std::size_t b, std::size_t index, std::span<const Piece> add) {
  if (add.empty()) return;
  std::vector<Piece>& pieces = blocks_[b].pieces;
  Pos length = 0;
  std::int64_t breaks = 0;
  for (const Piece& piece : add) {
    length += piece.length;
    breaks += piece.breaks;
  }
  // Typing goes on at the end of the text typed last, and breaks join breaks.
  std::size_t from = 0;
  if (index > 0) {
    Piece& before = pieces[index - 1];
    const Piece& first = add.front();
    if (before.kind == Piece::Text && first.kind == Piece::Text &&
        before.start + before.count == first.start) {
      before.count += first.count;
      before.length += first.length;
      from = 1;
    } else if (before.kind == Piece::Break && first.kind == Piece::Break) {
      before.count += first.count;
      before.length += first.length;
      before.breaks += first.breaks;
      from = 1;
    }
  }
  pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(index), add.begin() + from, add.end());
  blocks_[b].length += length;
  blocks_[b].breaks += breaks;
  length_ += length;
  breaks_ += breaks;
  splitBlockIfLarge(b);
}

void LogStore::pieceOfText(std::u16string_view chars, std::vector<Piece>& out) {
  std::size_t i = 0;
  while (i < chars.size()) {
    if (chars[i] == kBreak) {
      std::size_t n = 0;
      while (i < chars.size() && chars[i] == kBreak) ++i, ++n;
      out.push_back(Piece::lineBreaks(static_cast<std::int64_t>(n)));
      continue;
    }
    // The bytes go into the typed buffer a little at a time, one after the other: one piece.
    const std::int64_t start = typed_->size();
    std::uint8_t bytes[4096];
    while (i < chars.size() && chars[i] != kBreak) {
      std::size_t n = 0;
      while (n < sizeof bytes && i < chars.size() && chars[i] != kBreak)
        bytes[n++] = static_cast<std::uint8_t>(chars[i++]);
      typed_->append(bytes, n);
    }
    out.push_back(Piece::text(start, typed_->size() - start));
  }
}

void LogStore::insert(Pos at, const LogExcerpt& excerpt) {
  at = std::clamp<Pos>(at, 0, length_);
  const Pos before = length_;
  try {
    excerpt.text([&](std::u16string_view part) { insert(at + (length_ - before), part); });
  } catch (...) {
    // All of it or none of it: what went in comes out again.
    remove(at, at + (length_ - before));
    throw;
  }
}

void LogStore::insert(Pos at, std::u16string_view chars) {
  if (chars.empty()) return;
  at = std::clamp<Pos>(at, 0, length_);
  std::size_t b = 0;
  const std::size_t index = splitAt(at, b);
  std::vector<Piece> add;
  pieceOfText(chars, add);
  insertPieces(b, index, add);
}

void LogStore::remove(Pos from, Pos to) {
  from = std::max<Pos>(from, 0);
  to = std::min(to, length_);
  if (from >= to) return;
  removeRange(from, to, nullptr);
  // Nothing left: give the memory back, as a clear does.
  if (length_ == 0) clear();
}

void LogStore::removeRange(Pos from, Pos to, std::vector<Piece>* keep) {
  std::size_t b = 0;
  splitAt(to, b);
  splitAt(from, b);
  Pos left = to - from;
  while (left > 0) {
    Place at = find(from);
    if (at.piece == blocks_[at.block].pieces.size()) {
      ++at.block;
      at.piece = 0;
    }
    Block& block = blocks_[at.block];
    std::size_t end = at.piece;
    Pos length = 0;
    std::int64_t breaks = 0;
    while (end < block.pieces.size() && length + block.pieces[end].length <= left) {
      length += block.pieces[end].length;
      breaks += block.pieces[end].breaks;
      ++end;
    }
    if (keep)
      keep->insert(keep->end(), block.pieces.begin() + static_cast<std::ptrdiff_t>(at.piece),
                   block.pieces.begin() + static_cast<std::ptrdiff_t>(end));
    block.pieces.erase(block.pieces.begin() + static_cast<std::ptrdiff_t>(at.piece),
                       block.pieces.begin() + static_cast<std::ptrdiff_t>(end));
    block.length -= length;
    block.breaks -= breaks;
    length_ -= length;
    breaks_ -= breaks;
    left -= length;
    if (block.pieces.empty())
      blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(at.block));
  }
}

void LogStore::clear() {
  struct Dropped {
    std::vector<Block> blocks;
    std::unique_ptr<Buffer> received;
    std::unique_ptr<Buffer> typed;
  };
  auto dropped = std::make_shared<Dropped>();
  auto received = received_->successor();
  auto typed = typed_->successor();
  if (!releaser_) releaser_ = std::make_unique<Releaser>();
  dropped->blocks.swap(blocks_);
  dropped->received = std::exchange(received_, std::move(received));
  dropped->typed = std::exchange(typed_, std::move(typed));
  length_ = 0;
  breaks_ = 0;
  releaser_->release(std::move(dropped));
}

void LogStore::release(std::shared_ptr<void> garbage) {
  if (!releaser_) releaser_ = std::make_unique<Releaser>();
  releaser_->release(std::move(garbage));
}

int LogStore::insertItems(Pos at, std::span<const std::uint8_t> items, bool hex, int column,
                          std::int64_t number) {
  const int width = hex ? 3 : 2;
  if (items.empty()) return RunShape(width, column).phase;
  at = std::clamp<Pos>(at, 0, length_);
  // A run for each stretch that lies in one place: in one file, or in none.
  for (std::size_t done = 0; done < items.size();) {
    const std::size_t left = items.size() - done;
    ReceivedFiles::Place place;
    place.count = left;
    if (files_ && number >= 0)
      place = files_->where(static_cast<std::uint64_t>(number) + done, left);
    const std::size_t n = std::clamp<std::size_t>(place.count, 1, left);
    const Pos before = length_;
    const std::int64_t start = received_->append(items.data() + done, n, place, files_.get());
    column = insertRun(at, start, static_cast<std::int64_t>(n), width, column);
    at += length_ - before;
    done += n;
  }
  return column;
}

int LogStore::insertRun(Pos at, std::int64_t start, std::int64_t count, int width, int column) {
  const RunShape shape(width, column);
  std::size_t b = 0;
  const std::size_t index = splitAt(at, b);

  // The run in front, when these items carry it on: same format, its bytes just before these,
  // and these beginning where its last item ends.
  std::size_t beforeBlock = b;
  Piece* before = nullptr;
  if (index > 0)
    before = &blocks_[b].pieces[index - 1];
  else if (b > 0)
    before = &blocks_[beforeBlock = b - 1].pieces.back();
  if (before && before->kind == Piece::Run && before->width == width &&
      before->start + before->count == start &&
      std::min(before->shape().endColumn(before->count), kLogLineWidth) == shape.phase) {
    const Pos oldLength = before->length;
    const std::int64_t oldBreaks = before->breaks;
    before->count += count;
    before->reshape();
    blocks_[beforeBlock].length += before->length - oldLength;
    blocks_[beforeBlock].breaks += before->breaks - oldBreaks;
    length_ += before->length - oldLength;
    breaks_ += before->breaks - oldBreaks;
  } else {
    const Piece run = Piece::run(width, shape.phase, start, count);
    insertPieces(b, index, std::span(&run, 1));
  }
  return shape.endColumn(count);
}

std::int64_t LogStore::receivedCount() const {
  return received_->size();
}

std::size_t LogStore::memoryBytes() const {
  std::size_t pieces = 0;
  for (const Block& block : blocks_) pieces += block.pieces.capacity();
  return received_->memory() + typed_->memory() + pieces * sizeof(Piece) +
         blocks_.capacity() * sizeof(Block);
}

std::size_t LogStore::mappedBytes() const {
  return received_->mapped();
}

void LogStore::setReceivedFiles(std::shared_ptr<ReceivedFiles> files) {
  files_ = std::move(files);
}

}  // namespace porttool::log
