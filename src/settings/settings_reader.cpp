/*
 * Splits bytes into lines that end at a CR, with or without an LF, and ends the text at a byte 26.
 * A LineReader looks through a window onto either the caller's bytes, which must outlive it, or
 * the latest chunk from its source. Both readLine and atEnd go through fill, which draws a new
 * chunk only once the window is used up.
 */
#include "settings/settings_reader.h"

#include <cstring>
#include <utility>

namespace porttool::settings {

namespace {
constexpr char kLF = '\n';
constexpr char kEndOfText = '\x1A';
constexpr std::size_t kChunk = 64 * 1024;
}  // namespace

std::size_t findLineStop(std::string_view bytes) {
  // Two scans for one byte each: a scan for either byte at once goes byte by byte, some ten
  // times slower on a long line.
  const void* cr = std::memchr(bytes.data(), '\r', bytes.size());
  const std::size_t crAt =
      cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data()) : bytes.size();
  // Searching only up to the CR makes the earlier stop win: "a\x1A\r" gives 1, "ab\r\x1A" gives 2.
  const void* end = std::memchr(bytes.data(), kEndOfText, crAt);
  if (end) return static_cast<std::size_t>(static_cast<const char*>(end) - bytes.data());
  return cr ? crAt : std::string_view::npos;
}

LineReader::LineReader(Source source) : source_(std::move(source)) {}

LineReader::LineReader(std::string_view bytes) : window_(bytes) {
  sourceEnded_ = true;
}

bool LineReader::fill() {
  if (!window_.empty()) return true;
  if (sourceEnded_ || !source_) return false;
  buffer_.resize(kChunk);
  const std::size_t n = source_(buffer_.data(), buffer_.size());
  // A count of 0 or one larger than the buffer ends the source for good; it isn't called again.
  if (n == 0 || n > buffer_.size()) {
    sourceEnded_ = true;
    buffer_.clear();
    return false;
  }
  window_ = std::string_view(buffer_.data(), n);
  return true;
}

std::string LineReader::readLine() {
  std::string line;
  if (textEnded_) return line;
  while (fill()) {
    const std::size_t stop = findLineStop(window_);
    if (stop == std::string_view::npos) {
      line.append(window_);
      window_ = {};
      continue;
    }
    line.append(window_.substr(0, stop));
    const char c = window_[stop];
    window_.remove_prefix(stop);
    if (c == kEndOfText) {
      textEnded_ = true;
      return line;
    }
    window_.remove_prefix(1);  // the CR
    // The LF may open the next chunk, so the window is refilled before looking for it.
    if (fill() && window_.front() == kLF) window_.remove_prefix(1);
    return line;
  }
  return line;
}

bool LineReader::atEnd() {
  if (textEnded_) return true;
  if (!fill()) return true;
  return window_.front() == kEndOfText;
}

}  // namespace porttool::settings
