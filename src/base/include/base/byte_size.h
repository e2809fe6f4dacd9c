#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace porttool {

// A size as a person writes it: digits, then optionally K, M, G or T (powers of 1024), in either
// case, with or without "iB" or "B" behind ("2G", "512MiB", "1500"). None for anything else, or
// for a size beyond 64 bits.
std::optional<std::uint64_t> parseByteSize(std::string_view text);

// The shortest text parseByteSize reads back as `bytes`: "2G", "1536M", "1500".
std::string byteSizeText(std::uint64_t bytes);

}  // namespace porttool
