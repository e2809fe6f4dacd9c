/*
 * Writes and reads a line-based log in which a line holds the UTC time, the offset, the steady
 * clock and then a payload: either "rx" with an offset, a length and a mode, or free event text.
 * The writers end their line with a newline, while parseTimesLine expects it already stripped. A
 * comment, an empty line and a malformed line all give the same empty result.
 */
#include "capture/times_format.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace porttool::capture {

namespace {

std::string monoText(std::int64_t monoUs) {
  char buf[40];
  const auto s = static_cast<long long>(monoUs / 1'000'000);
  const auto us = static_cast<long long>(monoUs % 1'000'000);
  std::snprintf(buf, sizeof buf, "%lld.%06lld", s, us < 0 ? -us : us);
  return buf;
}

std::string head(const Stamp& stamp) {
  std::string line = utcText(stamp.realUs);
  line += ' ';
  line += offsetText(stamp.offsetMinutes);
  line += ' ';
  line += monoText(stamp.monoUs);
  line += ' ';
  return line;
}

// Succeeds only when the whole text is digits that fit 64 bits: from_chars takes no sign or
// leading space here, and the end check refuses trailing characters.
bool parseUnsigned(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

bool parseMono(std::string_view text, std::int64_t& monoUs) {
  const std::size_t dot = text.find('.');
  // The dot and exactly six digits must follow, since the fraction is read as whole microseconds:
  // "12.000345" gives 12000345, and "1.5" is refused.
  if (dot == std::string_view::npos || text.size() - dot != 7) return false;
  std::uint64_t s = 0;
  std::uint64_t us = 0;
  if (!parseUnsigned(text.substr(0, dot), s) || !parseUnsigned(text.substr(dot + 1), us))
    return false;
  monoUs = static_cast<std::int64_t>(s * 1'000'000 + us);
  return true;
}

// Splits at single spaces into at most `most` pieces, the last keeping its spaces: "a b c d e"
// with 4 ends in "d e". The pieces are views, so the text behind `line` must outlive them.
std::vector<std::string_view> words(std::string_view line, std::size_t most) {
  std::vector<std::string_view> out;
  while (!line.empty() && out.size() + 1 < most) {
    const std::size_t space = line.find(' ');
    out.push_back(line.substr(0, space));
    if (space == std::string_view::npos) return out;
    line.remove_prefix(space + 1);
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace

std::string receivedLine(const Stamp& stamp, std::uint64_t offset, std::uint64_t length, bool hex) {
  std::string line = head(stamp);
  line += "rx ";
  line += std::to_string(offset);
  line += ' ';
  line += std::to_string(length);
  line += hex ? " hex\n" : " chars\n";
  return line;
}

std::string eventLine(const Stamp& stamp, std::string_view what) {
  std::string line = head(stamp);
  line += what;
  line += '\n';
  return line;
}

std::optional<TimesLine> parseTimesLine(std::string_view line) {
  if (line.empty() || line.front() == '#') return std::nullopt;
  const std::vector<std::string_view> w = words(line, 4);
  if (w.size() != 4) return std::nullopt;
  TimesLine out;
  if (!parseUtc(std::string(w[0]), out.stamp.realUs) ||
      !parseOffset(std::string(w[1]), out.stamp.offsetMinutes) ||
      !parseMono(w[2], out.stamp.monoUs))
    return std::nullopt;
  const std::string_view rest = w[3];
  if (rest.substr(0, 3) == "rx ") {
    // Allows one piece more than needed, so that an extra word makes the count 4 and the line is
    // refused.
    const std::vector<std::string_view> r = words(rest.substr(3), 4);
    if (r.size() != 3 || !parseUnsigned(r[0], out.offset) || !parseUnsigned(r[1], out.length))
      return std::nullopt;
    if (r[2] == "hex")
      out.hex = true;
    else if (r[2] != "chars")
      return std::nullopt;
    out.received = true;
    return out;
  }
  out.event = std::string(rest);
  return out;
}

std::string hexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xA7 would be negative and index outside the digits; as
    // unsigned it gives 10 and 7, "A7".
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace porttool::capture
