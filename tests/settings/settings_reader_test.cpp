/*
 * Checks how LineReader cuts settings text into lines and where it takes the text to end. A table
 * of byte strings is run against the in-memory reader and against a source that deals the same
 * bytes out in small chunks, so the result can't depend on where a chunk ends. Separate tests
 * cover an endless source, a very long line and a source that stops delivering.
 */
#include "settings/settings_reader.h"

#include "settings/settings_file.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace porttool::settings {
namespace {

using porttool::testing::hexBytes;

struct ReaderCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;  // the lines up to the end of the text
};

// The length is passed because a text with a NUL inside would otherwise be cut at that byte.
std::string bytes(const char* s, std::size_t n) {
  return std::string(s, n);
}
std::string bytes(const char* s) {
  return std::string(s);
}

// CR ends a line and takes one directly following LF with it; any other LF is content, and byte 26
// ends the text. So "\r\r\n\r" is CR, CRLF, CR: three empty lines. Literals are split after \x1A
// because a hex escape would swallow a following "b" or "a" as another digit.
const ReaderCase kReaderCases[] = {
    {"Empty", "", {}},
    {"OneLineWithoutEnd", "abc", {"abc"}},
    {"CrLf", "a\r\nb\r\n", {"a", "b"}},
    {"BareCr", "a\rb\r", {"a", "b"}},
    {"BareLfIsOrdinary", "a\nb\nc", {"a\nb\nc"}},
    {"LfBehindCrLfStartsNextLine", "a\r\n\nb", {"a", "\nb"}},
    {"LfBeforeCrBelongsToLine", "a\n\r\nb", {"a\n", "b"}},
    {"EmptyLines", "\r\r\n\r", {"", "", ""}},
    {"CrCrLf", "TRUE\r\r\n", {"TRUE", ""}},
    {"EndOfTextMidLine",
     bytes("a\x1A"
           "b\r\nc"),
     {"a"}},
    {"EndOfTextAtStart",
     bytes("\x1A"
           "abc\r\n"),
     {}},
    {"EndOfTextBehindCrLf", bytes("a\r\n\x1A\r\nb"), {"a"}},
    {"EndOfTextBehindCrIsNoLf", bytes("a\r\x1A\n"), {"a"}},
    {"NulAndHighBytesAreOrdinary", bytes("\0\xFF\x80\r\n", 5), {bytes("\0\xFF\x80", 3)}},
    {"LastLineEmptyBehindCrLf", "a\r\n\r\n", {"a", ""}},
};

// The same bytes served whole and in small chunks, so that a CR, its LF or a 26 may fall on a
// chunk's edge.
struct ReaderParam {
  ReaderCase c;
  std::size_t chunk;  // 0: all in memory
};

std::vector<ReaderParam> readerParams() {
  std::vector<ReaderParam> out;
  for (const auto& c : kReaderCases)
    for (std::size_t chunk : {0, 1, 2, 3, 7}) out.push_back({c, chunk});
  return out;
}

void PrintTo(const ReaderParam& p, std::ostream* os) {
  *os << p.c.name << "_chunk" << p.chunk;
}

class SettingsReader : public ::testing::TestWithParam<ReaderParam> {};

// Holds bytes and pos by reference, so both must outlive the reader. With chunk 2, "a\r\nb\r\n"
// arrives as "a\r", "\nb", "\r\n", which parts the first CR from its LF. Once pos reaches the size
// it returns 0, the sign of the end.
LineReader::Source chunkedSource(const std::string& bytes, std::size_t chunk, std::size_t& pos) {
  return [&bytes, chunk, &pos](char* buffer, std::size_t capacity) {
    const std::size_t n = std::min({chunk, capacity, bytes.size() - pos});
    std::memcpy(buffer, bytes.data() + pos, n);
    pos += n;
    return n;
  };
}

TEST_P(SettingsReader, CutsLinesAndReadsEmptyPastTheEnd) {
  const auto& [c, chunk] = GetParam();
  std::size_t pos = 0;
  LineReader reader = chunk == 0 ? LineReader(std::string_view(c.bytes))
                                 : LineReader(chunkedSource(c.bytes, chunk, pos));
  SCOPED_TRACE(hexBytes(c.bytes));
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    EXPECT_FALSE(reader.atEnd()) << "before line " << i + 1;
    EXPECT_EQ(hexBytes(reader.readLine()), hexBytes(c.lines[i])) << "line " << i + 1;
  }
  // Repeated to show that the end is lasting and that reading past it is harmless.
  for (int extra = 0; extra < 3; ++extra) {
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(reader.readLine(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsReader, ::testing::ValuesIn(readerParams()));

TEST(SettingsReaderSource, PullsOnlyWhatTheLinesNeed) {
  // An endless text: reading a few lines must not try to take it all.
  std::size_t served = 0;
  LineReader reader([&served](char* buffer, std::size_t capacity) {
    static constexpr char kLine[] = "0123456789\r\n";
    // The line has 12 bytes without its closing NUL; adding served keeps the pattern in step
    // across calls of any capacity.
    for (std::size_t i = 0; i < capacity; ++i) buffer[i] = kLine[(served + i) % 12];
    served += capacity;
    return capacity;
  });
  for (int i = 0; i < kSettingsLines; ++i) ASSERT_EQ(reader.readLine(), "0123456789");
  EXPECT_FALSE(reader.atEnd());
  // The bound of 1 MiB leaves room for buffering ahead.
  EXPECT_LE(served, 1u << 20);
}

TEST(SettingsReaderSource, LineLongerThanManyChunksIsWhole) {
  // At 4096 bytes a chunk, this line is spread over 74 of them.
  const std::string longLine(300000, 'q');
  const std::string text = longLine + "\r\nnext";
  std::size_t pos = 0;
  LineReader reader(chunkedSource(text, 4096, pos));
  EXPECT_EQ(reader.readLine(), longLine);
  EXPECT_EQ(reader.readLine(), "next");
  EXPECT_TRUE(reader.atEnd());
}

TEST(SettingsReaderSource, SourceThatFailsIsTheEnd) {
  // A read error reaches the reader as 0 bytes: the end, for good.
  int calls = 0;
  LineReader reader([&calls](char* buffer, std::size_t) -> std::size_t {
    if (++calls == 1) {
      std::memcpy(buffer, "ab\r\ncd", 6);
      return 6;
    }
    return 0;
  });
  EXPECT_EQ(reader.readLine(), "ab");
  EXPECT_EQ(reader.readLine(), "cd");
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(reader.readLine(), "");
  // One call for the six bytes and one for the 0; after that the source must not be asked again.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace porttool::settings
