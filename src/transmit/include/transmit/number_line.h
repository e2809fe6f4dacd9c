#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace porttool::transmit {

// The longest runs of token characters ($, 0-9, A-F, a-f); every other byte separates.
std::vector<std::string_view> numberTokens(std::string_view line);

// The byte a token sends (its value's low 8 bits), nothing for a bad token: "$" alone, a "$" not
// in first place, a hex letter without a leading "$", a decimal value above 2147483647 or a hex
// one above 0xFFFFFFFF.
std::optional<std::uint8_t> numberTokenByte(std::string_view token);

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
