#pragma once

// The frames between the Windows tests (support/wine_device.cpp) and the device host that holds
// their pseudo-terminals (tests/wine): one operation byte, the payload's length (4 bytes,
// little-endian), the payload.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace porttool::testing::frames {

inline void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::uint32_t getU32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return v;
}

inline std::string frame(char op, std::string_view payload) {
  std::string out(1, op);
  putU32(out, static_cast<std::uint32_t>(payload.size()));
  out += payload;
  return out;
}

constexpr std::size_t kHeaderSize = 5;

// The size of the whole frame at the start of `in`, or 0 while it has not all come.
inline std::size_t completeFrame(std::string_view in) {
  if (in.size() < kHeaderSize) return 0;
  const std::size_t size = kHeaderSize + getU32(in, 1);
  return in.size() < size ? 0 : size;
}

// The payload of the complete frame at the start of `in`.
inline std::string_view payloadOf(std::string_view in, std::size_t frameSize) {
  return in.substr(kHeaderSize, frameSize - kHeaderSize);
}

}  // namespace porttool::testing::frames
