/*
 * Turns a character line into the separate writes that send it.
 */
#include "transmit/char_line.h"

#include "base/check_byte.h"

namespace porttool::transmit {

std::vector<std::string> characterLineWrites(std::string_view line, bool autoLF, bool checkByte) {
  std::vector<std::string> writes;
  // Returning here keeps an empty line from sending a lone carriage return or check byte.
  if (line.empty()) return writes;
  writes.emplace_back(line);
  if (autoLF) writes.emplace_back("\r");
  // The carriage return is not covered.
  if (checkByte) writes.emplace_back(1, static_cast<char>(checkByteOf(line)));
  return writes;
}

}  // namespace porttool::transmit
