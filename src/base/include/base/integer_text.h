#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace porttool {

// The digits of hex text, as the system writes them.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// Whether `text` is one or more decimal digits and nothing else.
bool allDigits(std::string_view text);

// The integer-text rule: leading spaces, then an optional sign and decimal digits within the
// signed 32-bit range, or a hex mark ($, x, X, 0x, 0X) and at most eight significant hex digits
// taken as a 32-bit pattern. Nothing may follow. Returns nothing when the text breaks the rule.
std::optional<std::int32_t> parseIntegerText(std::string_view text);

// As parseIntegerText, but throws ConvertError("'<text>' is not a valid integer value").
// The text is UTF-8 as it appears in the message.
std::int32_t integerFromText(std::string_view text);

}  // namespace porttool
