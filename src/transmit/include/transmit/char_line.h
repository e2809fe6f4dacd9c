#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace porttool::transmit {

// The writes a character line makes, in order: the line's bytes in one write, then the carriage
// return (autoLF) and the check byte over the line's bytes only (checkByte), one byte each.
// An empty line makes no write at all.
std::vector<std::string> characterLineWrites(std::string_view line, bool autoLF, bool checkByte);

}  // namespace porttool::transmit
