#pragma once

#include "base/number_tokens.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace porttool::transmit {

using porttool::numberTokenByte;
using porttool::numberTokens;

// One step of a number-line send, in the order they happen.
struct NumberStep {
  enum class Kind { Byte, BadDigit, Check };
  Kind kind;
  std::uint8_t value = 0;  // the byte to write (Byte, Check); 0 for BadDigit
  bool operator==(const NumberStep&) const = default;
};

// The steps for a line: one Byte per good token, one BadDigit per bad token (which writes
// nothing and does not count in the check byte), then Check when checkByte is set. An empty line
// gives no step at all.
std::vector<NumberStep> numberLineSteps(std::string_view line, bool checkByte);

}  // namespace porttool::transmit
