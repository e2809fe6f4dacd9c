/*
 * Builds logs out of received, typed and cut text and checks where a finder says queries match in
 * them. Steps are played into a ReceiveLog, and its store is handed to a LogFinder made from
 * either a text query or a byte query. The small cases compare with positions written by hand,
 * while the random ones compare with a plain scan made inside the test. Positions count characters
 * of the log's text with a line break as one character, and a match runs from its first character
 * up to, but not including, its end.
 */
#include "log/log_find.h"
#include "log/receive_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace porttool::log {
namespace {

using Pos = LogStore::Pos;
constexpr char16_t kBreak = LogStore::kBreak;

// One way of making a log: received items of one format, typed characters, or an edit.
struct Step {
  // The kind decides how much room a byte takes: the byte O is "4F," as Hex, three positions, "O,"
  // as Chars, two, and a bare "O" as Typed, one.
  enum Kind { Hex, Chars, Typed, Remove } kind;
  std::string bytes;     // Hex, Chars: the items; Typed: the characters, "\n" a line break
  Pos from = 0, to = 0;  // Remove
};

// Steps run in order on the same log, so the positions of a Remove refer to the text that the
// steps before it have left.
void make(ReceiveLog& log, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    if (s.kind == Step::Typed) {
      std::u16string chars;
      // Going through uint8_t keeps a byte above 0x7F from being sign-extended where char is
      // signed: 0xE9 has to become 0x00E9, not 0xFFE9.
      for (char c : s.bytes)
        chars += c == '\n' ? kBreak : static_cast<char16_t>(static_cast<std::uint8_t>(c));
      log.insert(log.store().size(), chars);
    } else if (s.kind == Step::Remove) {
      // The end is exclusive: removing 4 to 5 from "41,42,43," takes out just the 2 and leaves
      // "41,4,43,".
      log.remove(s.from, s.to);
    } else {
      std::vector<LogItem> items;
      // The items of a step go in as one batch and share one format, so a log of mixed formats
      // needs a step for each run.
      for (char c : s.bytes) items.push_back({static_cast<std::uint8_t>(c), s.kind == Step::Hex});
      log.AppendToLog(items);
    }
  }
}

// Turns "\n" into the log's own break character, as make does for typed text, so that a query can
// ask for a line break and match the single position it takes.
std::u16string chars(std::string_view s) {
  std::u16string out;
  for (char c : s) out += c == '\n' ? kBreak : static_cast<char16_t>(static_cast<std::uint8_t>(c));
  return out;
}

// Leaves the mode at its default, which is to compare the characters of the view, commas and
// breaks included.
FindQuery textQuery(std::string_view s, bool matchCase = false) {
  FindQuery q;
  q.text = chars(s);
  q.matchCase = matchCase;
  return q;
}

FindQuery bytesQuery(std::string_view typed) {
  FindQuery q;
  q.mode = FindQuery::Mode::Bytes;
  // The typed text is parsed before it gets to the finder: "13 10" becomes two bytes, while "OK"
  // stays the two characters it is.
  q.bytes = bytesOfQuery(chars(typed));
  return q;
}

// Gives consecutive raw bytes, not hex digits; they turn into digits once a Hex step receives
// them. hexOf(0, 25) holds the values 0 to 24, shown as 00 to 18.
std::string hexOf(int from, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>(from + i);
  return s;
}

struct Case {
  const char* name;
  std::vector<Step> log;
  FindQuery query;
  // First and last are set or empty together; the checks below read last whenever first has a
  // value.
  std::optional<FindMatch> first;  // from the start
  std::optional<FindMatch> last;   // to the end
  // Matches that overlap are not counted twice: 41,41,41,41, holds two of "$41 $41", at 0 and 6,
  // although one could also begin at 3.
  std::int64_t count;
};

TEST(LogFind, QueriesOverViews) {
  const std::vector<Step> okHex{{Step::Hex, "OK\r\n"}};                   // 4F,4B,0D,0A,
  // The four items begin at 0, 2, 4 and 7, so the bytes K and O, one in each format, match from 2
  // to 7.
  const std::vector<Step> mixed{{Step::Chars, "OK"}, {Step::Hex, "OK"}};  // O,K,4F,4B,
  // 25 items: 20 on the first line, a break at 60, the rest behind it.
  const std::vector<Step> twoLines{{Step::Hex, hexOf(0, 25)}};
  // The typed T at 1 has no comma behind it and the received O follows at 2 with its comma, so a
  // match of TO ends at 4.
  const std::vector<Step> typedThenItems{{Step::Typed, "AT"}, {Step::Chars, "OK"}};  // ATO,K,
  const std::vector<Step> cut{{Step::Hex, "ABC"}, {Step::Remove, "", 4, 5}};         // 41,4,43,
  // The text is 41,42,x43, and the typed x at 6 counts as a byte of its own: B and C are no longer
  // neighbours, but B, x, C are.
  const std::vector<Step> wedged{{Step::Hex, "AB"}, {Step::Typed, "x"}, {Step::Hex, "C"}};
  // In twoLines item 19 lies at 57 to 60, the break at 60 and item 20 at 61 to 64. A byte query
  // passes over that break and its match includes it, from 57 to 64; a text query has to name the
  // break to get across. An item that an edit has cut, such as the 4, in the cut log, stands for
  // no byte any more, yet its characters can still be found as text.
  const std::vector<Case> cases{
      {"hex text", okHex, textQuery("0D,0A,"), FindMatch{6, 12}, FindMatch{6, 12}, 1},
      {"hex text any case", okHex, textQuery("0d,0a,"), FindMatch{6, 12}, FindMatch{6, 12}, 1},
      {"hex text case asked", okHex, textQuery("0d,0a,", true), std::nullopt, std::nullopt, 0},
      {"hex text case kept", okHex, textQuery("4F,", true), FindMatch{0, 3}, FindMatch{0, 3}, 1},
      {"bytes as decimal", okHex, bytesQuery("13 10"), FindMatch{6, 12}, FindMatch{6, 12}, 1},
      {"bytes as hex", okHex, bytesQuery("$0D $0A"), FindMatch{6, 12}, FindMatch{6, 12}, 1},
      {"bytes with commas", okHex, bytesQuery("$0D,$0A"), FindMatch{6, 12}, FindMatch{6, 12}, 1},
      {"bytes as characters in hex", okHex, bytesQuery("OK"), FindMatch{0, 6}, FindMatch{0, 6}, 1},
      {"bytes case matters", okHex, bytesQuery("ok"), std::nullopt, std::nullopt, 0},
      {"bytes across formats", mixed, bytesQuery("KO"), FindMatch{2, 7}, FindMatch{2, 7}, 1},
      {"bytes in both formats", mixed, bytesQuery("OK"), FindMatch{0, 4}, FindMatch{4, 10}, 2},
      {"text in characters only", mixed, textQuery("o,k"), FindMatch{0, 3}, FindMatch{0, 3}, 1},
      {"bytes across the rule's break", twoLines, bytesQuery("19 20"), FindMatch{57, 64},
       FindMatch{57, 64}, 1},
      {"text across the rule's break", twoLines, textQuery("13,\n14,"), FindMatch{57, 64},
       FindMatch{57, 64}, 1},
      {"text that is not the break", twoLines, textQuery("13,14,"), std::nullopt, std::nullopt, 0},
      {"bytes from typed into items", typedThenItems, bytesQuery("TO"), FindMatch{1, 4},
       FindMatch{1, 4}, 1},
      {"text from typed into items", typedThenItems, textQuery("to,"), FindMatch{1, 4},
       FindMatch{1, 4}, 1},
      {"bytes of an item cut by an edit", cut, bytesQuery("AB"), std::nullopt, std::nullopt, 0},
      {"text of an item cut by an edit", cut, textQuery("41,4,4"), FindMatch{0, 6}, FindMatch{0, 6},
       1},
      {"bytes parted by typed text", wedged, bytesQuery("BC"), std::nullopt, std::nullopt, 0},
      {"bytes through typed text", wedged, bytesQuery("BxC"), FindMatch{3, 10}, FindMatch{3, 10},
       1},
      {"no match", okHex, textQuery("zz"), std::nullopt, std::nullopt, 0},
      {"at the very start", twoLines, bytesQuery("0 1"), FindMatch{0, 6}, FindMatch{0, 6}, 1},
      {"at the very end", twoLines, textQuery("18,"), FindMatch{73, 76}, FindMatch{73, 76}, 1},
      {"many, counted apart",
       {{Step::Hex, "AAAA"}},
       bytesQuery("$41 $41"),
       FindMatch{0, 6},
       FindMatch{6, 12},
       2},
      {"longer than the log", okHex, textQuery("4F,4B,0D,0A,00"), std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveLog log;
    make(log, c.log);
    const LogFinder finder(c.query);
    const LogStore& store = log.store();
    EXPECT_EQ(finder.first(store, 0, store.size()), c.first);
    EXPECT_EQ(finder.last(store, 0, store.size()), c.last);
    EXPECT_EQ(finder.count(store).total, c.count);
    if (c.first) {
      // Nothing in front of the first; behind the last, nothing either.
      EXPECT_EQ(finder.last(store, 0, c.first->from), std::nullopt);
      // Starting one past the beginning of the last match leaves its tail in the range, which must
      // not be taken for a match.
      EXPECT_EQ(finder.first(store, c.last->from + 1, store.size()), std::nullopt);
    }
  }
}

// A single part that is no number turns the whole input into plain characters, so "13 X" stays
// four bytes, space included. A number too big for a byte keeps its low eight bits: 300 becomes
// 44.
TEST(LogFind, BytesQueriesAreNumbersOnlyWhenAllOfThemAre) {
  const struct {
    const char* typed;
    std::string bytes;
  } cases[] = {
      {"13 10", "\r\n"},
      {"$0D $0A", "\r\n"},
      {"$0d,$0a", "\r\n"},
      {"  65  ", "A"},
      {"OK", "OK"},
      {"AB", "AB"},
      {"13 X", "13 X"},
      {"$", "$"},
      {"300", std::string(1, static_cast<char>(300 & 0xFF))},
      {"1-2", "1-2"},
  };
  for (const auto& c : cases) EXPECT_EQ(bytesOfQuery(chars(c.typed)), c.bytes) << c.typed;
}

TEST(LogFind, CountTellsHowManyLieBeforeAMark) {
  ReceiveLog log;
  make(log, {{Step::Chars, "abcabcabc"}});  // a,b,c,a,b,c,a,b,c,
  const LogFinder finder(textQuery("b,"));
  // The matches begin at 2, 8 and 14. The one that begins on the mark itself does not count as
  // before it, which leaves one.
  const LogFinder::Count count = finder.count(log.store(), 8);
  EXPECT_EQ(count.total, 3);
  EXPECT_EQ(count.before, 1);
  // The flag is set before the searches begin. A cancelled first answers with nothing although a
  // match exists, so a caller that cancels cannot read an empty result as "not in the log".
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(finder.count(log.store(), 0, &cancel).cancelled);
  EXPECT_EQ(finder.first(log.store(), 0, log.store().size(), &cancel), std::nullopt);
}

// A log long enough to be read by several threads, with typed needles where the slices they read
// meet: each found in turn, none twice, none left out.
TEST(LogFind, ALongLogReadInSlicesLosesNoMatchAtTheirSeams) {
  ReceiveLog log;
  // Random HEX items show as digits, commas and breaks, and I, N and M are none of these, so the
  // needles cannot turn up by chance and the total is exact.
  std::mt19937 rng(7);
  std::vector<LogItem> items(1 << 16);
  while (log.store().size() < (Pos{70} << 20)) {
    for (LogItem& item : items) item = {static_cast<std::uint8_t>(rng()), true};
    log.AppendToLog(items);
  }
  const std::vector<Pos> at{(Pos{16} << 20) - 3, Pos{32} << 20, (Pos{48} << 20) + 2,
                            (Pos{64} << 20) - 1};
  // Inserting from the back keeps the smaller positions valid while the needles go in. Afterwards
  // each needle has been pushed on by the six characters of each one in front of it, so the fourth
  // lies at its listed position plus 18.
  for (std::size_t i = at.size(); i-- > 0;) log.insert(at[i], u"FINDME");
  const LogFinder finder(textQuery("findme"));
  const LogStore& store = log.store();
  Pos from = 0;
  for (std::size_t i = 0; i < at.size(); ++i) {
    const auto match = finder.first(store, from, store.size());
    ASSERT_TRUE(match);
    EXPECT_EQ(match->from, at[i] + 6 * static_cast<Pos>(i));
    // One past the beginning of this match keeps the next search from finding it again.
    from = match->from + 1;
  }
  EXPECT_EQ(finder.first(store, from, store.size()), std::nullopt);
  EXPECT_EQ(finder.last(store, 0, store.size())->from, at.back() + 18);
  EXPECT_EQ(finder.count(store).total, 4);
}

// Against finding in the whole text made at once: random logs of both formats and typed text,
// queries taken from them.
TEST(LogFindProperty, TextModeFindsWhatTheWholeTextHolds) {
  // A fixed seed gives the same logs and queries on each run, so a failing round can be repeated.
  std::mt19937 rng(18);
  for (int round = 0; round < 200; ++round) {
    ReceiveLog log;
    const int parts = 1 + static_cast<int>(rng() % 6);
    for (int p = 0; p < parts; ++p) {
      std::string bytes(1 + rng() % 80, '\0');
      // About a quarter of the bytes are drawn from a, b and c, so short queries have a chance to
      // match in more than one place.
      for (char& b : bytes) b = static_cast<char>(rng() % 4 == 0 ? 'a' + rng() % 3 : rng() % 256);
      const int kind = static_cast<int>(rng() % 3);
      if (kind == 2) {
        // make would turn a "\n" in typed text into a break, so stray ones are replaced; a break
        // then comes just from the one added on purpose at the end.
        for (char& b : bytes)
          if (b == '\n') b = 'n';
        make(log, {{Step::Typed, bytes.substr(0, 5) + (rng() % 2 ? "\n" : "")}});
      } else {
        make(log, {{kind == 0 ? Step::Hex : Step::Chars, bytes}});
      }
    }
    const std::u16string text = log.store().text(0, log.store().size());
    const auto len = static_cast<std::size_t>(1 + rng() % 6);
    // A text shorter than the query has no place to take it from, and the unsigned subtraction
    // below would wrap around.
    if (text.size() < len) continue;
    const std::size_t at = rng() % (text.size() - len + 1);
    FindQuery q;
    q.text = text.substr(at, len);
    q.matchCase = rng() % 2;
    const LogFinder finder(q);
    // Breaks are compared as they are. Masked to eight bits, a break would be looked up in the
    // fold table as if it were an ordinary character.
    const auto fold = [&](char16_t c) {
      return c == kBreak || q.matchCase ? c : static_cast<char16_t>(q.fold[c & 0xFF]);
    };
    // Holds overlapping matches too, in rising order. That suits first, last and the search from
    // the middle, but not count, which takes matches apart, so count is not compared here.
    std::vector<Pos> expected;
    for (std::size_t i = 0; i + len <= text.size(); ++i) {
      bool same = true;
      for (std::size_t k = 0; k < len && same; ++k) same = fold(text[i + k]) == fold(q.text[k]);
      if (same) expected.push_back(static_cast<Pos>(i));
    }
    // The query was cut out of this very text, so the scan has to find at least that place.
    ASSERT_FALSE(expected.empty());
    const LogStore& store = log.store();
    EXPECT_EQ(finder.first(store, 0, store.size())->from, expected.front());
    EXPECT_EQ(finder.last(store, 0, store.size())->from, expected.back());
    const Pos mid = static_cast<Pos>(rng() % text.size());
    // A match that begins exactly at mid is still in the range, hence the first start not less
    // than mid.
    const auto after = std::lower_bound(expected.begin(), expected.end(), mid);
    const auto next = finder.first(store, mid, store.size());
    EXPECT_EQ(next.has_value(), after != expected.end());
    if (next && after != expected.end()) {
      EXPECT_EQ(next->from, *after);
    }
  }
}

// Against finding in the items' bytes: random runs of both formats, where every item begins
// being known from the formats alone.
TEST(LogFindProperty, BytesModeFindsWhatTheItemsHold) {
  std::mt19937 rng(1018);
  for (int round = 0; round < 200; ++round) {
    ReceiveLog log;
    std::vector<LogItem> items;
    const int n = 1 + static_cast<int>(rng() % 200);
    bool hex = rng() % 2;
    for (int i = 0; i < n; ++i) {
      // The format flips about once in twenty items, so many needles reach from one format into
      // the other.
      if (rng() % 20 == 0) hex = !hex;
      // With three byte values a needle of up to four bytes turns up often, overlapping itself at
      // times.
      items.push_back({static_cast<std::uint8_t>(rng() % 3), hex});
    }
    // In batches of any size, so that runs of one format meet.
    for (std::size_t i = 0; i < items.size();) {
      const std::size_t k = std::min(items.size() - i, static_cast<std::size_t>(1 + rng() % 40));
      log.AppendToLog(std::span(items).subspan(i, k));
      i += k;
    }
    const std::u16string text = log.store().text(0, log.store().size());
    std::vector<Pos> starts;
    // Walks the text along with the items: breaks in front of an item are stepped over, then the
    // item takes three characters in HEX or two otherwise. This finds each start without asking
    // the finder.
    Pos p = 0;
    for (const LogItem& item : items) {
      while (text[static_cast<std::size_t>(p)] == kBreak) ++p;
      starts.push_back(p);
      p += item.hex ? 3 : 2;
    }
    const std::size_t len = 1 + rng() % 4;
    std::string needle;
    for (std::size_t i = 0; i < len; ++i) needle += static_cast<char>(rng() % 3);
    std::vector<FindMatch> expected;
    for (std::size_t i = 0; i + len <= items.size(); ++i) {
      bool same = true;
      for (std::size_t k = 0; k < len && same; ++k)
        same = items[i + k].byte == static_cast<std::uint8_t>(needle[k]);
      // The end is the last item's start plus its width, so breaks between the items belong to the
      // match and one behind the last does not.
      if (same)
        expected.push_back({starts[i], starts[i + len - 1] + (items[i + len - 1].hex ? 3 : 2)});
    }
    FindQuery q;
    q.mode = FindQuery::Mode::Bytes;
    q.bytes = needle;
    const LogFinder finder(q);
    const LogStore& store = log.store();
    const auto first = finder.first(store, 0, store.size());
    ASSERT_EQ(first.has_value(), !expected.empty());
    if (expected.empty()) continue;
    EXPECT_EQ(*first, expected.front());
    EXPECT_EQ(finder.last(store, 0, store.size()), expected.back());
    // Counts as the finder does, from the left and going on behind each match taken. Three equal
    // HEX items searched for two of them match at 0 to 6 and 3 to 9, and just the first counts.
    std::int64_t total = 0;
    Pos next = 0;
    for (const FindMatch& m : expected)
      if (m.from >= next) ++total, next = m.to;
    EXPECT_EQ(finder.count(store).total, total);
  }
}

}  // namespace
}  // namespace porttool::log
