#include "log/log_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace porttool::log {
namespace {

constexpr char16_t kBreak = LogStore::kBreak;

// The plain model: the characters in one string, a line break as kBreak.
struct Model {
  std::u16string text;

  // The line rule's text for items of one format from `column` on; returns the column behind.
  int insertItems(std::size_t at, const std::vector<std::uint8_t>& items, bool hex, int column) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string made;
    for (std::uint8_t b : items) {
      if (column >= 60) {
        made += kBreak;
        column = 0;
      }
      if (hex) {
        made += digits[b >> 4];
        made += digits[b & 15];
      } else {
        made += static_cast<char16_t>(b);
      }
      made += u',';
      column += hex ? 3 : 2;
    }
    text.insert(at, made);
    return column;
  }

  std::vector<std::size_t> lineStarts() const {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == kBreak) starts.push_back(i + 1);
    return starts;
  }

  std::string saved(std::size_t from, std::size_t to) const {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
      if (text[i] == kBreak)
        out += "\r\n";
      else
        out += static_cast<char>(text[i]);
    }
    return out;
  }
};

// Text handed out in pieces, put together; no piece may be empty.
std::u16string pieced(
    const std::function<void(const std::function<void(std::u16string_view)>&)>& text) {
  std::u16string out;
  text([&](std::u16string_view part) {
    EXPECT_FALSE(part.empty());
    out += part;
  });
  return out;
}

std::u16string excerptText(const LogExcerpt& excerpt) {
  return pieced([&](const auto& out) { excerpt.text(out); });
}

std::string savedBytes(const LogStore& store, LogStore::Pos from, LogStore::Pos to) {
  std::string out;
  store.bytes(from, to, [&](std::string_view part) {
    EXPECT_FALSE(part.empty());
    out += part;
  });
  return out;
}

// Everything the store tells about its text, against the model: the start and length of every
// line, or (everyLine false) of the first, the last and a dozen lines picked at random.
void expectSame(const LogStore& store, const Model& model, std::mt19937& rng,
                bool everyLine = true) {
  const auto size = static_cast<LogStore::Pos>(model.text.size());
  ASSERT_EQ(store.size(), size);
  ASSERT_EQ(store.text(0, size), model.text);
  const std::vector<std::size_t> starts = model.lineStarts();
  ASSERT_EQ(store.lineCount(), static_cast<std::int64_t>(starts.size()));
  ASSERT_EQ(store.endsWithBreak(), !model.text.empty() && model.text.back() == kBreak);
  std::vector<std::size_t> lines;
  if (everyLine || starts.size() <= 14) {
    for (std::size_t line = 0; line < starts.size(); ++line) lines.push_back(line);
  } else {
    lines = {0, starts.size() - 1};
    for (int i = 0; i < 12; ++i)
      lines.push_back(std::uniform_int_distribution<std::size_t>(0, starts.size() - 1)(rng));
  }
  for (const std::size_t line : lines) {
    const std::size_t end = line + 1 < starts.size() ? starts[line + 1] - 1 : model.text.size();
    ASSERT_EQ(store.lineStart(static_cast<std::int64_t>(line)),
              static_cast<LogStore::Pos>(starts[line]))
        << "line " << line;
    ASSERT_EQ(store.lineLength(static_cast<std::int64_t>(line)),
              static_cast<LogStore::Pos>(end - starts[line]))
        << "line " << line;
  }
  for (int i = 0; i < 20; ++i) {
    const auto pos = std::uniform_int_distribution<std::size_t>(0, model.text.size())(rng);
    const auto line = std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin() - 1;
    ASSERT_EQ(store.lineOf(static_cast<LogStore::Pos>(pos)), line) << "position " << pos;
    const auto to = std::uniform_int_distribution<std::size_t>(pos, model.text.size())(rng);
    ASSERT_EQ(store.text(static_cast<LogStore::Pos>(pos), static_cast<LogStore::Pos>(to)),
              model.text.substr(pos, to - pos));
    // The same in pieces, for a few of them.
    if (i % 5 == 0) {
      ASSERT_EQ(pieced([&](const auto& out) {
                  store.text(static_cast<LogStore::Pos>(pos), static_cast<LogStore::Pos>(to), out);
                }),
                model.text.substr(pos, to - pos));
    }
    ASSERT_EQ(savedBytes(store, static_cast<LogStore::Pos>(pos), static_cast<LogStore::Pos>(to)),
              model.saved(pos, to));
  }
}

std::u16string randomText(std::mt19937& rng) {
  // Line breaks, and the bytes that look like them, among the others.
  static const char16_t pool[] = {u'a', u'Z', u'7', u',', u' ', 0x0D, 0x0A, 0x00, 0xFF, kBreak};
  std::u16string text(std::uniform_int_distribution<int>(1, 30)(rng), u'x');
  for (char16_t& c : text) c = pool[std::uniform_int_distribution<std::size_t>(0, 9)(rng)];
  return text;
}

std::vector<std::uint8_t> randomItems(std::mt19937& rng) {
  std::vector<std::uint8_t> items(std::uniform_int_distribution<int>(1, 150)(rng));
  for (std::uint8_t& b : items) b = static_cast<std::uint8_t>(rng());
  return items;
}

TEST(ReceiveLogStore, AgreesWithAPlainStringOnRandomEdits) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    LogStore store;
    Model model;
    int column = 0;  // where the run at the end would go on, as the line rule keeps it
    bool hex = true;
    // Stretches taken on the way (copied), with their text then: edits and clears later on leave
    // them as they were.
    std::vector<std::pair<LogExcerpt, std::u16string>> excerpts;
    for (int step = 0; step < 300; ++step) {
      const auto size = model.text.size();
      const auto anywhere = [&] {
        return std::uniform_int_distribution<std::size_t>(0, size)(rng);
      };
      // A text of some dozens of lines keeps every step's full comparison quick.
      const int kind = size > 3000 ? 3 : std::uniform_int_distribution<int>(0, 9)(rng);
      switch (kind) {
        case 0:
        case 1: {  // typing or pasting anywhere
          const std::size_t at = anywhere();
          const std::u16string text = randomText(rng);
          store.insert(static_cast<LogStore::Pos>(at), text);
          model.text.insert(at, text);
          break;
        }
        case 2:
        case 3: {  // deleting anywhere, a character or a stretch
          const std::size_t from = anywhere();
          const std::size_t longest = kind == 3 && size > 3000 ? 2000 : 80;
          const std::size_t to =
              std::min(size, from + std::uniform_int_distribution<std::size_t>(0, longest)(rng));
          store.remove(static_cast<LogStore::Pos>(from), static_cast<LogStore::Pos>(to));
          model.text.erase(from, to - from);
          break;
        }
        case 4: {  // items into the middle, from any column
          const std::size_t at = anywhere();
          const std::vector<std::uint8_t> items = randomItems(rng);
          const int from = std::uniform_int_distribution<int>(0, 70)(rng);
          const bool h = rng() % 2 == 0;
          EXPECT_EQ(store.insertItems(static_cast<LogStore::Pos>(at), items, h, from),
                    model.insertItems(at, items, h, from));
          break;
        }
        case 5:
          if (rng() % 30 == 0) {
            store.clear();
            model.text.clear();
            column = 0;
          }
          break;
        case 6: {  // copying a stretch, or pasting one copied before
          if (excerpts.empty() || rng() % 2 == 0) {
            const std::size_t from = anywhere();
            const std::size_t to = std::uniform_int_distribution<std::size_t>(from, size)(rng);
            excerpts.emplace_back(
                store.excerpt(static_cast<LogStore::Pos>(from), static_cast<LogStore::Pos>(to)),
                model.text.substr(from, to - from));
            break;
          }
          const auto& [excerpt, text] =
              excerpts[std::uniform_int_distribution<std::size_t>(0, excerpts.size() - 1)(rng)];
          const std::size_t at = anywhere();
          store.insert(static_cast<LogStore::Pos>(at), excerpt);
          model.text.insert(at, text);
          break;
        }
        default: {  // a batch at the end or in front of a final break, going on from the last
          if (rng() % 8 == 0) hex = !hex;
          const bool beforeBreak = !model.text.empty() && model.text.back() == kBreak;
          const std::size_t at = beforeBreak ? size - 1 : size;
          const std::vector<std::uint8_t> items = randomItems(rng);
          const int got = store.insertItems(static_cast<LogStore::Pos>(at), items, hex, column);
          column = model.insertItems(at, items, hex, column);
          EXPECT_EQ(got, column);
          break;
        }
      }
      ASSERT_NO_FATAL_FAILURE(expectSame(store, model, rng, step % 50 == 49)) << "step " << step;
    }
    for (const auto& [excerpt, text] : excerpts) {
      ASSERT_EQ(excerpt.size(), static_cast<LogStore::Pos>(text.size()));
      ASSERT_EQ(excerptText(excerpt), text);
    }
  }
}

TEST(ReceiveLogStore, CutsThroughItemsAndBreaks) {
  // Every cut of a HEX run over two lines and a character run: removing one character anywhere,
  // and typing one there, gives the plain string's text.
  for (const bool hex : {true, false}) {
    Model base;
    std::vector<std::uint8_t> items;
    for (int i = 0; i < 45; ++i) items.push_back(static_cast<std::uint8_t>(0x30 + i));
    base.insertItems(0, items, hex, 54);
    std::mt19937 rng(hex);
    for (std::size_t at = 0; at <= base.text.size(); ++at) {
      for (const bool typing : {false, true}) {
        LogStore store;
        store.insertItems(0, items, hex, 54);
        Model model = base;
        if (typing) {
          store.insert(static_cast<LogStore::Pos>(at), u"q");
          model.text.insert(at, u"q");
        } else if (at < base.text.size()) {
          store.remove(static_cast<LogStore::Pos>(at), static_cast<LogStore::Pos>(at + 1));
          model.text.erase(at, 1);
        }
        ASSERT_NO_FATAL_FAILURE(expectSame(store, model, rng)) << "at " << at;
      }
    }
  }
}

TEST(ReceiveLogStore, ManyPiecesAcrossBlocks) {
  // The switch flipped at every byte makes a piece of every item: thousands of them, in many
  // blocks, then cut and typed into anywhere, and long stretches removed across blocks.
  std::mt19937 rng(99);
  LogStore store;
  Model model;
  int column = 0;
  for (int i = 0; i < 6000; ++i) {
    const std::vector<std::uint8_t> item{static_cast<std::uint8_t>(i)};
    store.insertItems(store.size(), item, i % 2 == 0, column);
    column = model.insertItems(model.text.size(), item, i % 2 == 0, column);
  }
  ASSERT_NO_FATAL_FAILURE(expectSame(store, model, rng));
  for (int round = 0; round < 400; ++round) {
    const auto at = std::uniform_int_distribution<std::size_t>(0, model.text.size())(rng);
    if (round % 2 == 0) {
      store.insert(static_cast<LogStore::Pos>(at), u"t");
      model.text.insert(at, u"t");
    } else {
      const std::size_t to = std::min(model.text.size(), at + (round % 50 == 1 ? 9000 : 5));
      store.remove(static_cast<LogStore::Pos>(at), static_cast<LogStore::Pos>(to));
      model.text.erase(at, to - at);
    }
    if (round % 40 == 0) {
      ASSERT_NO_FATAL_FAILURE(expectSame(store, model, rng)) << round;
    }
  }
  ASSERT_NO_FATAL_FAILURE(expectSame(store, model, rng));
}

TEST(ReceiveLogStore, AnExcerptSharesTheBytesItReadsAndOnlyThose) {
  // Eight chunks of received items and some typed text between them.
  LogStore store;
  std::vector<std::uint8_t> items(8 << 20);
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<std::uint8_t>(i * 13);
  store.insertItems(0, items, true, 0);
  store.insert(store.size() / 2, u"typed");
  const std::size_t logMemory = store.memoryBytes();
  const LogStore::Pos middle = store.size() / 2;

  const LogExcerpt all = store.excerpt(0, store.size());
  const LogExcerpt small = store.excerpt(middle - 10, middle + 15);
  const std::u16string smallText = store.text(middle - 10, middle + 15);
  // No copy of the text: the whole one holds what the log holds, the small one a chunk or two.
  EXPECT_LE(all.memoryBytes(), logMemory);
  EXPECT_GT(all.memoryBytes(), items.size());
  EXPECT_LE(small.memoryBytes(), 4u << 20);
  EXPECT_EQ(all.size(), store.size());

  // Its text comes in bounded pieces.
  std::size_t largest = 0, total = 0;
  all.text([&](std::u16string_view part) {
    largest = std::max(largest, part.size());
    total += part.size();
  });
  EXPECT_LE(largest, 2 * LogStore::kSaveChunk);
  EXPECT_EQ(total, static_cast<std::size_t>(store.size()));

  // The log lets go of its bytes; the excerpts keep what they read.
  const std::u16string head = store.text(0, 1000);
  store.clear();
  EXPECT_EQ(store.memoryBytes(), 0u);
  std::vector<std::uint8_t> other(items.size(), 0x55);
  store.insertItems(0, other, false, 0);
  EXPECT_EQ(excerptText(small), smallText);
  EXPECT_EQ(excerptText(all).substr(0, 1000), head);
}

TEST(ReceiveLogStore, ClearsInARowWhileEarlierOnesAreStillLetGo) {
  // Each clear hands several chunks over to be let go later; the store is empty and usable at
  // once, and one that goes right after a clear waits for nothing it must not.
  std::vector<std::uint8_t> items(3u << 20);
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<std::uint8_t>(i);
  for (int round = 0; round < 8; ++round) {
    LogStore store;
    for (int again = 0; again < 3; ++again) {
      store.insertItems(store.size(), items, round % 2 == 0, 0);
      store.insert(store.size(), u"typed");
      store.clear();
      EXPECT_EQ(store.size(), 0);
      EXPECT_EQ(store.lineCount(), 1);
      EXPECT_EQ(store.memoryBytes(), 0u);
      store.insertItems(0, std::span(items).first(2), true, 0);
      EXPECT_EQ(savedBytes(store, 0, store.size()), "00,01,");
      store.clear();
    }
  }
}

TEST(ReceiveLogStore, EmptyAndStartupTexts) {
  LogStore store;
  EXPECT_EQ(store.size(), 0);
  EXPECT_EQ(store.lineCount(), 1);
  EXPECT_EQ(store.lineLength(0), 0);
  EXPECT_FALSE(store.endsWithBreak());
  EXPECT_EQ(savedBytes(store, 0, 0), "");

  store.insert(0, std::u16string(1, kBreak));
  EXPECT_EQ(store.lineCount(), 2);
  EXPECT_TRUE(store.endsWithBreak());
  EXPECT_EQ(savedBytes(store, 0, store.size()), "\r\n");
  // Items go in front of the final break, which stays last.
  EXPECT_EQ(store.insertItems(0, std::vector<std::uint8_t>{0x41}, true, 0), 3);
  EXPECT_EQ(savedBytes(store, 0, store.size()), "41,\r\n");

  store.remove(0, store.size());
  EXPECT_EQ(store.size(), 0);
  EXPECT_EQ(store.memoryBytes(), 0u);
}

TEST(ReceiveLogStore, SavedInPiecesOfBoundedSize) {
  LogStore store;
  std::vector<std::uint8_t> items(3 * LogStore::kSaveChunk / 2);
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<std::uint8_t>(i * 7);
  store.insertItems(0, items, true, 0);
  std::size_t pieces = 0, total = 0, largest = 0;
  store.bytes(0, store.size(), [&](std::string_view part) {
    ++pieces;
    total += part.size();
    largest = std::max(largest, part.size());
  });
  EXPECT_GT(pieces, 1u);
  EXPECT_LE(largest, LogStore::kSaveChunk + 2);
  // 20 items of 3 characters to a line, CR LF between lines.
  EXPECT_EQ(total, items.size() * 3 + (items.size() / 20 - 1) * 2 + (items.size() % 20 ? 2 : 0));
}

}  // namespace
}  // namespace porttool::log
