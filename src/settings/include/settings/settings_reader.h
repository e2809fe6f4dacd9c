#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace porttool::settings {

// Cuts a settings file's bytes into lines. A line ends at a CR; an LF directly behind the CR
// belongs to that line end, any other LF is an ordinary byte of the line. A byte 26 ends the text.
// Lines may be of any length; every line asked for past the end is empty. The bytes are pulled
// from the source only as far as the lines asked for need them, so a huge file costs no more
// than its first lines.
// Where the first CR or byte 26 stands, npos when there is none.
std::size_t findLineStop(std::string_view bytes);

class LineReader {
 public:
  // Places up to `capacity` bytes at `buffer` and returns how many; 0 means the end (a read
  // error is an end too).
  using Source = std::function<std::size_t(char* buffer, std::size_t capacity)>;

  explicit LineReader(Source source);
  // Over bytes already in memory; they must outlive the reader.
  explicit LineReader(std::string_view bytes);

  // The next line without its line end; empty once the text has ended.
  std::string readLine();

  // Whether the text ends right here: no byte follows, or the next one is a 26.
  bool atEnd();

 private:
  // Makes sure a byte is waiting at pos_; false at the end of the source.
  bool fill();

  Source source_;
  std::string buffer_;       // the last chunk pulled from the source
  std::string_view window_;  // bytes not consumed yet: of the memory given, or of buffer_
  bool sourceEnded_ = false;
  bool textEnded_ = false;  // a byte 26 was reached
};

}  // namespace porttool::settings
