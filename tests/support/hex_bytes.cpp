/*
 * Formats bytes as two-digit uppercase hex separated by single spaces; empty input gives an empty
 * string.
 */
#include "support/pseudo_terminal.h"

#include <cstdio>

namespace porttool::testing {

std::string hexBytes(std::string_view bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X", c);
    if (!out.empty()) out += ' ';
    out += b;
  }
  return out;
}

}  // namespace porttool::testing
