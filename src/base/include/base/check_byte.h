#pragma once

#include <cstdint>
#include <string_view>

namespace porttool {

// The byte that makes the covered bytes add up to 0 modulo 256.
class CheckByte {
 public:
  void add(std::uint8_t byte) { value_ = static_cast<std::uint8_t>(value_ - byte); }
  void add(std::string_view bytes) {
    for (char c : bytes) add(static_cast<std::uint8_t>(c));
  }
  std::uint8_t value() const { return value_; }

 private:
  std::uint8_t value_ = 0;
};

inline std::uint8_t checkByteOf(std::string_view bytes) {
  CheckByte sum;
  sum.add(bytes);
  return sum.value();
}

}  // namespace porttool
