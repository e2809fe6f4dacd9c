#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace porttool {

// How the number line reads a line, kept here because the log's find reads byte queries by the
// same rule and the log may not depend on the send lines.

// The longest runs of token characters ($, 0-9, A-F, a-f); every other byte separates.
std::vector<std::string_view> numberTokens(std::string_view line);

// The byte a token sends (its value's low 8 bits), nothing for a bad token: "$" alone, a "$" not
// in first place, a hex letter without a leading "$", a decimal value above 2147483647 or a hex
// one above 0xFFFFFFFF.
std::optional<std::uint8_t> numberTokenByte(std::string_view token);

}  // namespace porttool
