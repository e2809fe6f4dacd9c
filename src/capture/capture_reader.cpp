/*
 * Rebuilds recordings from pairs of files that share a base name: ".bytes" holds the raw data and
 * ".times" the lines that say which range came when. Each pair becomes a part, and parts with the
 * same name are gathered into one recording. The lines then serve as the index by which chunks are
 * read back from the bytes files. Nothing is cached between calls, so each listing reads the
 * folder anew, also when old recordings are removed.
 */
#include "capture/capture_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace porttool::capture {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBytesExt = ".bytes";
constexpr std::string_view kTimesExt = ".times";

// A file that can't be opened gives an empty text, which readPart() takes as a part without lines.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uint64_t sizeOf(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(fs::path(path), ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

// "# recording NAME part N port PORT"
void readHeader(std::string_view line, Part& part) {
  std::istringstream in{std::string(line.substr(1))};
  std::string word;
  while (in >> word) {
    if (word == "recording") in >> part.name;
    if (word == "part") in >> part.index;
    if (word == "port") in >> part.port;
  }
}

}  // namespace

Part readPart(const std::string& base) {
  Part part;
  part.base = base;
  part.size = sizeOf(base + std::string(kBytesExt));
  const std::string text = readWhole(base + std::string(kTimesExt));
  std::uint64_t named = 0;  // bytes the lines name so far
  bool lastHex = false;
  Stamp lastStamp;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line cut short: never read
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.rfind("# recording ", 0) == 0) {
      readHeader(line, part);
      continue;
    }
    std::optional<TimesLine> parsed = parseTimesLine(line);
    if (!parsed) continue;
    // Taken before the checks below, so even a line that is dropped there moves the stamp the
    // untimed rest will get.
    lastStamp = parsed->stamp;
    if (parsed->received) {
      // Bytes are only ever appended: a line never names bytes before those already named.
      if (parsed->offset < named) continue;
      // The times file may name bytes the bytes file does not hold. With a size of 100, a line for
      // 40 bytes at 80 is cut to 20; one at 100 or beyond is dropped, which also keeps the
      // subtraction from wrapping.
      if (parsed->offset >= part.size) continue;
      parsed->length = std::min(parsed->length, part.size - parsed->offset);
      named = parsed->offset + parsed->length;
      lastHex = parsed->hex;
    } else if (parsed->event == "capture ended") {
      part.ended = true;
    }
    Part::Line l;
    // Fills only the TimesLine base, leaving what Line adds at its defaults.
    static_cast<TimesLine&>(l) = std::move(*parsed);
    part.lines.push_back(std::move(l));
  }
  // Bytes behind the last named one are not lost: with 100 bytes and 60 named, a last line covers
  // the 40 from offset 60. It borrows the latest stamp and hex setting, and timed = false marks
  // that.
  if (named < part.size) {
    Part::Line l;
    l.stamp = lastStamp;
    l.received = true;
    l.offset = named;
    l.length = part.size - named;
    l.hex = lastHex;
    l.timed = false;
    part.lines.push_back(std::move(l));
  }
  // Without a name from a header the part goes by its file name.
  if (part.name.empty()) part.name = fs::path(base).filename().string();
  return part;
}

std::vector<Recording> readRecordings(const std::string& folder) {
  std::map<std::string, Recording> byName;
  std::error_code ec;
  // A folder that can't be opened sets ec and gives no entries, hence an empty result.
  for (const auto& entry : fs::directory_iterator(fs::path(folder), ec)) {
    const std::string file = entry.path().filename().string();
    // The length check comes first so that the subtraction can't wrap; a file called just ".times"
    // is skipped.
    if (file.size() <= kTimesExt.size() ||
        file.compare(file.size() - kTimesExt.size(), kTimesExt.size(), kTimesExt) != 0)
      continue;
    const std::string path = entry.path().string();
    Part part = readPart(path.substr(0, path.size() - kTimesExt.size()));
    Recording& r = byName[part.name];
    r.name = part.name;
    if (r.port.empty()) r.port = part.port;
    r.parts.push_back(std::move(part));
  }
  std::vector<Recording> out;
  for (auto& [name, r] : byName) {
    // Directory entries come in no particular order, and start and end below depend on the parts
    // being in sequence.
    std::sort(r.parts.begin(), r.parts.end(),
              [](const Part& a, const Part& b) { return a.index < b.index; });
    bool first = true;
    for (const Part& p : r.parts) {
      r.size += p.size;
      // size counts the received bytes alone, files what both files take on disk; removeOldest()
      // goes by the latter.
      r.files += p.size + sizeOf(p.base + std::string(kTimesExt));
      r.ended = r.ended || p.ended;
      for (const Part::Line& l : p.lines) {
        if (first) r.start = l.stamp;
        first = false;
        r.end = l.stamp;
      }
    }
    out.push_back(std::move(r));
  }
  // Names begin with the local start time: their order is the order of the recordings.
  return out;
}

// The result is shorter than length when the file ends early, and empty when it can't be opened.
std::string readBytes(const Part& part, std::uint64_t offset, std::uint64_t length) {
  std::ifstream in(part.base + std::string(kBytesExt), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string out(static_cast<std::size_t>(length), '\0');
  in.read(out.data(), static_cast<std::streamsize>(length));
  out.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return out;
}

void forEachChunk(const Recording& recording,
                  const std::function<void(const Part::Line& line, std::string_view bytes)>& out) {
  for (const Part& part : recording.parts) {
    std::ifstream in(part.base + std::string(kBytesExt), std::ios::binary);
    std::string bytes;
    for (const Part::Line& line : part.lines) {
      if (!line.received) continue;
      bytes.resize(static_cast<std::size_t>(line.length));
      in.seekg(static_cast<std::streamoff>(line.offset));
      in.read(bytes.data(), static_cast<std::streamsize>(line.length));
      bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
      // A short read leaves the stream failed, and without this every later line of the part would
      // read nothing.
      in.clear();
      // The buffer is reused for the next line, so the view holds only during the call.
      out(line, bytes);
    }
  }
}

// Goes through the recordings from the oldest and stops once the rest fits: with three of 50 and a
// total of 100, only the first goes. The one named keep still counts towards the sum, so the
// folder may stay above total.
void removeOldest(const std::string& folder, std::uint64_t total, const std::string& keep) {
  std::vector<Recording> all = readRecordings(folder);
  std::uint64_t sum = 0;
  for (const Recording& r : all) sum += r.files;
  for (const Recording& r : all) {
    if (sum <= total) return;
    if (r.name == keep) continue;
    for (const Part& p : r.parts) {
      std::error_code ec;
      // The times file goes last because readRecordings() finds parts by it: if the removal is cut
      // short between the two, the next one still sees the part.
      fs::remove(fs::path(p.base + std::string(kBytesExt)), ec);
      fs::remove(fs::path(p.base + std::string(kTimesExt)), ec);
    }
    sum -= r.files;
  }
}

}  // namespace porttool::capture
