#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace porttool::testing {

// Bytes as "61 62 0D", for readable failures.
std::string hexBytes(std::string_view bytes);

// `size` bytes that take every value in turn and shift by one every 256, so that a block lost,
// doubled or moved shows.
std::string pattern(std::size_t size);

// Lines joined, each followed by CR LF, as a settings file holds them.
std::string crlfLines(const std::vector<std::string>& lines);

}  // namespace porttool::testing
