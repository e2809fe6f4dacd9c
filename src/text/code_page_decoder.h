#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace porttool {

// What a set makes of one byte on its own: one character, nothing (the set leaves the byte
// undefined), or something that shows the set is not one character per byte.
enum class ByteKind { Character, Undefined, NotSingleByte };
using ByteDecoder = std::function<ByteKind(std::uint8_t byte, char16_t& character)>;

// The system's own decoder for a character set, one file per system; nothing for a name the
// system doesn't know as a single-byte set.
std::optional<ByteDecoder> systemDecoder(const std::string& name);

// Who knows the names, for the warning about one that is no such set.
extern const char* const kDecoderName;

}  // namespace porttool
