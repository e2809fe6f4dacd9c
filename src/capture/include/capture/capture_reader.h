#pragma once

#include "capture/stamp.h"
#include "capture/times_format.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace porttool::capture {

// One part of a recording as its files say, read so that a cut tail is never misread: a times
// line without its end is left out, a chunk that names bytes the bytes file doesn't hold is cut
// to what it holds, and bytes the times file doesn't name yet are one last chunk (`timed`
// false) with the time and format of the last line before them.
struct Part {
  std::string base;  // path without ".bytes" / ".times"
  std::string name;  // of the recording it belongs to
  std::string port;
  int index = 0;
  std::uint64_t size = 0;  // of the bytes file
  struct Line : TimesLine {
    bool timed = true;
  };
  std::vector<Line> lines;
  bool ended = false;  // the recording's end is written in this part
};

struct Recording {
  std::string name;
  std::string port;
  std::vector<Part> parts;  // in order
  std::uint64_t size = 0;   // received bytes, all parts
  std::uint64_t files = 0;  // on disk, all parts' files
  bool ended = false;       // false: cut short (a kill, a power cut, a failure)
  Stamp start;
  Stamp end;  // of its last line
};

// Every recording in the folder, oldest first.
std::vector<Recording> readRecordings(const std::string& folder);

// One part's files.
Part readPart(const std::string& base);

// The received bytes of a part's range [offset, offset + length).
std::string readBytes(const Part& part, std::uint64_t offset, std::uint64_t length);

// Each received chunk of the recording in order, with its bytes.
void forEachChunk(const Recording& recording,
                  const std::function<void(const Part::Line& line, std::string_view bytes)>& out);

// Removes whole recordings, oldest first, never `keep`, until all left take at most `total`
// bytes on disk.
void removeOldest(const std::string& folder, std::uint64_t total, const std::string& keep);

}  // namespace porttool::capture
