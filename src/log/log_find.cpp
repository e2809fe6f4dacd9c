#include "log/log_find.h"

#include "base/number_tokens.h"

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace porttool::log {

namespace {

using Pos = LogStore::Pos;

// How much of the log one step reads: small enough to stop soon when cancelled, large enough
// that finding where a step begins costs nothing beside it.
constexpr Pos kSlice = Pos{8} << 20;

bool cancelled(const std::atomic<bool>* cancel) {
  return cancel && cancel->load(std::memory_order_relaxed);
}

// Matches of a needle in a buffer that grows by parts, the needle's length less one kept from
// the part before so that a match across two parts is found. Horspool's search with the fold
// looked up as it compares, so that the buffer is read once and never folded as a whole: a
// character the needle lacks moves the needle on by its whole length.
class Window {
 public:
  Window(std::string_view needle, const std::array<std::uint8_t, 256>& fold)
      : needle_(needle), fold_(fold) {
    const std::size_t m = needle_.size();
    std::array<std::size_t, 256> byFold;
    byFold.fill(m);
    for (std::size_t i = 0; i + 1 < m; ++i)
      byFold[static_cast<std::uint8_t>(needle_[i])] = m - 1 - i;
    for (std::size_t c = 0; c < 256; ++c) skip_[c] = byFold[fold_[c]];
  }

  std::string& buffer() { return buffer_; }

  // Offsets of matches that begin in the buffer, in order, to `found` until it says stop.
  template <typename Found>
  bool search(Found& found) {
    return search(buffer_, buffer_.size(), found);
  }

  // Matches that begin in the first `starts` characters of `text`.
  template <typename Found>
  bool search(std::string_view text, std::size_t starts, Found&& found) const {
    const auto* hay = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* needle = reinterpret_cast<const std::uint8_t*>(needle_.data());
    const std::size_t m = needle_.size();
    const std::size_t n = std::min(text.size(), starts + m - 1);
    const std::uint8_t lastOfNeedle = needle[m - 1];
    for (std::size_t at = 0; at + m <= n;) {
      const std::uint8_t last = hay[at + m - 1];
      if (fold_[last] == lastOfNeedle) {
        std::size_t k = 0;
        while (k + 1 < m && fold_[hay[at + k]] == needle[k]) ++k;
        if (k + 1 >= m && !found(at)) return false;
      }
      at += skip_[last];
    }
    return true;
  }

  // Matches in the text so far and `part` behind it, but for those that need what comes next;
  // `part` is read where it lies. Offsets count from the first character kept from before.
  template <typename Found>
  bool feed(std::string_view part, Found& found) {
    const std::size_t m = needle_.size();
    const std::size_t kept = buffer_.size();
    // Across the seam: the kept characters and the beginning of the part.
    buffer_.append(part.substr(0, std::min(part.size(), m - 1)));
    if (!search(buffer_, kept, found)) return false;
    if (part.size() >= m &&
        !search(part, part.size() - m + 1, [&](std::size_t at) { return found(kept + at); }))
      return false;
    gone_ = kept + part.size() - std::min(kept + part.size(), m - 1);
    if (part.size() >= m - 1) {
      buffer_.assign(part.substr(part.size() - (m - 1)));
    } else {
      buffer_.erase(buffer_.begin(),
                    buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_.size() -
                                                                  std::min(buffer_.size(), m - 1)));
      buffer_.append(part.substr(std::min(part.size(), m - 1)));
    }
    return true;
  }
  // How many characters the last feed let go.
  std::size_t gone() const { return gone_; }

  // What stays for the next part; returns how many characters went.
  std::size_t keepTail() {
    const std::size_t keep = std::min(buffer_.size(), needle_.size() - 1);
    const std::size_t gone = buffer_.size() - keep;
    buffer_.erase(0, gone);
    return gone;
  }

 private:
  std::string needle_;
  const std::array<std::uint8_t, 256>& fold_;
  std::array<std::size_t, 256> skip_;
  std::string buffer_;
  std::size_t gone_ = 0;
};

std::array<std::uint8_t, 256> identity() {
  std::array<std::uint8_t, 256> same{};
  for (std::size_t c = 0; c < 256; ++c) same[c] = static_cast<std::uint8_t>(c);
  return same;
}

const std::array<std::uint8_t, 256> kSame = identity();

}  // namespace

std::array<std::uint8_t, 256> FindQuery::asciiFold() {
  std::array<std::uint8_t, 256> fold{};
  for (int c = 0; c < 256; ++c)
    fold[static_cast<std::size_t>(c)] =
        static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return fold;
}

std::string bytesOfQuery(std::u16string_view typed) {
  std::string chars;
  chars.reserve(typed.size());
  for (const char16_t c : typed) chars += static_cast<char>(c & 0xFF);
  bool numbers = !typed.empty();
  for (const char16_t c : typed)
    if (c > 0x7F) numbers = false;
  std::string values;
  if (numbers) {
    const std::vector<std::string_view> tokens = numberTokens(chars);
    numbers = !tokens.empty();
    std::size_t pos = 0;
    for (const std::string_view token : tokens) {
      const auto start = static_cast<std::size_t>(token.data() - chars.data());
      for (; pos < start && numbers; ++pos)
        numbers = chars[pos] == ' ' || chars[pos] == ',' || chars[pos] == '\t';
      pos = start + token.size();
      const std::optional<std::uint8_t> byte = numberTokenByte(token);
      if (!byte) numbers = false;
      if (!numbers) break;
      values += static_cast<char>(*byte);
    }
    for (; pos < chars.size() && numbers; ++pos)
      numbers = chars[pos] == ' ' || chars[pos] == ',' || chars[pos] == '\t';
  }
  return numbers ? values : chars;
}

LogFinder::LogFinder(FindQuery query) : query_(std::move(query)) {
  folds_ = query_.mode == FindQuery::Mode::Text && !query_.matchCase;
  if (query_.mode == FindQuery::Mode::Text) {
    for (const char16_t c : query_.text) {
      const char byte = c == LogStore::kBreak ? '\n' : static_cast<char>(c & 0xFF);
      needle_ += folds_ ? static_cast<char>(query_.fold[static_cast<std::uint8_t>(byte)]) : byte;
    }
    needsCheck_ =
        needle_.find(static_cast<char>(folds_ ? query_.fold['\n'] : '\n')) != std::string::npos ||
        query_.text.find(u'\n') != std::u16string::npos;
  } else {
    needle_ = query_.bytes;
  }
}

bool LogFinder::verify(const LogStore& store, Pos at) const {
  const std::u16string found = store.text(at, at + static_cast<Pos>(query_.text.size()));
  if (found.size() != query_.text.size()) return false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const char16_t a = found[i];
    const char16_t b = query_.text[i];
    if ((a == LogStore::kBreak) != (b == LogStore::kBreak)) return false;
    if (a == LogStore::kBreak) continue;
    if (folds_ ? query_.fold[a & 0xFF] != query_.fold[b & 0xFF] : a != b) return false;
  }
  return true;
}

template <typename Found>
bool LogFinder::scan(const LogStore& store, Pos from, Pos to, const std::atomic<bool>* cancel,
                     Found&& found) const {
  from = std::max<Pos>(from, 0);
  to = std::min(to, store.size());
  if (needle_.empty() || from >= to) return true;
  return query_.mode == FindQuery::Mode::Text ? scanText(store, from, to, cancel, found)
                                              : scanBytes(store, from, to, cancel, found);
}

template <typename Found>
bool LogFinder::scanText(const LogStore& store, Pos from, Pos to, const std::atomic<bool>* cancel,
                         Found& found) const {
  const auto m = static_cast<Pos>(needle_.size());
  const Pos end = std::min(store.size(), to + m - 1);
  Window window(needle_, folds_ ? query_.fold : kSame);
  Pos start = from;  // of the window's first character
  bool going = true;
  const auto atMatch = [&](std::size_t offset) {
    const Pos at = start + static_cast<Pos>(offset);
    if (at >= to) return going = false;
    if (needsCheck_ && !verify(store, at)) return true;
    return going = found(FindMatch{at, at + m});
  };
  for (Pos p = from; p < end && going; p += kSlice) {
    if (cancelled(cancel)) return false;
    store.chars(p, std::min(end, p + kSlice), [&](std::string_view part) {
      if (!going) return;
      if (!window.feed(part, atMatch)) return;
      start += static_cast<Pos>(window.gone());
    });
  }
  return !cancelled(cancel);
}

template <typename Found>
bool LogFinder::scanBytes(const LogStore& store, Pos from, Pos to, const std::atomic<bool>* cancel,
                          Found& found) const {
  const std::size_t m = needle_.size();
  Window window(needle_, kSame);
  // Where each span's bytes begin in the window.
  struct Segment {
    std::size_t offset;
    LogStore::ByteSpan span;
  };
  std::vector<Segment> segments;
  const auto posOf = [&](std::size_t i) {
    const auto s = std::upper_bound(segments.begin(), segments.end(), i,
                                    [](std::size_t v, const Segment& g) { return v < g.offset; }) -
                   1;
    return s->span.posOf(i - s->offset);
  };
  const auto endOf = [&](std::size_t i) {
    const auto s = std::upper_bound(segments.begin(), segments.end(), i,
                                    [](std::size_t v, const Segment& g) { return v < g.offset; }) -
                   1;
    return s->span.posOf(i - s->offset) + s->span.width;
  };
  bool going = true;
  const auto atMatch = [&](std::size_t offset) {
    const Pos at = posOf(offset);
    if (at >= to) return going = false;
    return going = found(FindMatch{at, endOf(offset + m - 1)});
  };
  const auto flush = [&] {
    if (!window.search(atMatch)) return;
    const std::size_t gone = window.keepTail();
    // The segments of what stays, the first one begun where the kept bytes begin.
    std::vector<Segment> kept;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const std::size_t next = i + 1 < segments.size() ? segments[i + 1].offset : SIZE_MAX;
      if (next <= gone) continue;
      Segment s = segments[i];
      if (s.offset < gone) {
        const std::size_t skip = gone - s.offset;
        if (s.span.width == 1)
          s.span.at += static_cast<Pos>(skip);
        else
          s.span.item += static_cast<std::int64_t>(skip);
        s.offset = gone;
      }
      s.offset -= gone;
      kept.push_back(s);
    }
    segments.swap(kept);
  };
  const Pos end = store.size();
  for (Pos p = from; p < end && going; p += kSlice) {
    if (cancelled(cancel)) return false;
    store.byteSpans(p, std::min(end, p + kSlice), [&](const LogStore::ByteSpan& span) {
      std::string& buffer = window.buffer();
      segments.push_back({buffer.size(), span});
      buffer.append(span.bytes);
      if (buffer.size() >= LogStore::kSaveChunk) flush();
      return going;
    });
    // The bytes of matches that begin before `to` lie within the needle's length behind it.
    if (going && p + kSlice >= to) {
      const Pos behind = std::min(end, p + kSlice);
      std::size_t extra = 0;
      store.byteSpans(behind, end, [&](const LogStore::ByteSpan& span) {
        const std::size_t n = std::min(span.bytes.size(), m - 1 - extra);
        LogStore::ByteSpan part = span;
        part.bytes = span.bytes.substr(0, n);
        segments.push_back({window.buffer().size(), part});
        window.buffer().append(part.bytes);
        extra += n;
        return extra < m - 1;
      });
      flush();
      break;
    }
  }
  if (going) flush();
  return !cancelled(cancel);
}

std::optional<FindMatch> LogFinder::first(const LogStore& store, Pos from, Pos to,
                                          const std::atomic<bool>* cancel) const {
  const auto firstIn = [&](Pos a, Pos b) {
    std::optional<FindMatch> match;
    scan(store, a, b, cancel, [&](const FindMatch& m) {
      match = m;
      return false;
    });
    return match;
  };
  from = std::max<Pos>(from, 0);
  to = std::min(to, store.size());
  // A long way is read by a few threads at once, a slice each, round by round from the front,
  // so that a match near the start costs no more than a round. Reading the store from several
  // threads is safe: nothing is written meanwhile (the caller's promise).
  const unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  if (threads < 2 || to - from <= 2 * kSlice) {
    std::optional<FindMatch> match = firstIn(from, to);
    return cancelled(cancel) ? std::nullopt : match;
  }
  constexpr Pos kPart = 2 * kSlice;
  std::vector<std::optional<FindMatch>> found(threads);
  for (Pos round = from; round < to; round += kPart * threads) {
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
      const Pos a = round + kPart * t;
      if (a >= to) break;
      helpers.emplace_back([&, t, a] { found[t] = firstIn(a, std::min(to, a + kPart)); });
    }
    found[0] = firstIn(round, std::min(to, round + kPart));
    for (std::thread& h : helpers) h.join();
    if (cancelled(cancel)) return std::nullopt;
    for (unsigned t = 0; t <= helpers.size(); ++t)
      if (found[t]) return found[t];
  }
  return std::nullopt;
}

std::optional<FindMatch> LogFinder::last(const LogStore& store, Pos from, Pos to,
                                         const std::atomic<bool>* cancel) const {
  from = std::max<Pos>(from, 0);
  to = std::min(to, store.size());
  for (Pos end = to; end > from;) {
    const Pos begin = std::max(from, end - kSlice);
    std::optional<FindMatch> match;
    if (!scan(store, begin, end, cancel, [&](const FindMatch& m) {
          match = m;
          return true;
        }))
      return std::nullopt;
    if (match) return match;
    end = begin;
  }
  return std::nullopt;
}

LogFinder::Count LogFinder::count(const LogStore& store, Pos mark,
                                  const std::atomic<bool>* cancel) const {
  Count count;
  Pos next = 0;
  count.cancelled = !scan(store, 0, store.size(), cancel, [&](const FindMatch& m) {
    if (m.from < next) return true;
    ++count.total;
    if (m.from < mark) ++count.before;
    next = m.to;
    return true;
  });
  return count;
}

}  // namespace porttool::log
