// The character of every byte of a single-byte character set named by the system's converter
// (iconv), one byte at a time. Only code_page.cpp builds on it.
#include "code_page_decoder.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace porttool {

const char* const kDecoderName = "iconv";

namespace {

class Converter {
 public:
  explicit Converter(const char* from) : cd_(iconv_open("UTF-32LE", from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// One byte on its own, from a fresh state, flushed: a single-byte set gives one character or
// refuses the byte as undefined. A lead byte (incomplete input), a shift that gives nothing, or
// a byte that gives several characters or one beyond UTF-16's single units mean the set is not
// one character per byte.
ByteKind decodeByte(iconv_t cd, std::uint8_t byte, char16_t& result) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in = static_cast<char>(byte);
  char* inPtr = &in;
  std::size_t inLeft = 1;
  char out[64];
  char* outPtr = out;
  std::size_t outLeft = sizeof out;
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
    const int error = errno;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return error == EILSEQ ? ByteKind::Undefined : ByteKind::NotSingleByte;
  }
  // Some converters hold a character back until they know nothing combines with it.
  if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
    return ByteKind::NotSingleByte;
  if (inLeft != 0 || sizeof out - outLeft != 4) return ByteKind::NotSingleByte;
  const auto* u = reinterpret_cast<const unsigned char*>(out);
  const std::uint32_t code = std::uint32_t{u[0]} | std::uint32_t{u[1]} << 8 |
                             std::uint32_t{u[2]} << 16 | std::uint32_t{u[3]} << 24;
  if (code > 0xFFFF || (code >= 0xD800 && code <= 0xDFFF)) return ByteKind::NotSingleByte;
  result = static_cast<char16_t>(code);
  return ByteKind::Character;
}

}  // namespace

std::optional<ByteDecoder> systemDecoder(const std::string& name) {
  // A "/" would let the name carry iconv options (//IGNORE, //TRANSLIT) that change what an
  // undefined byte does; a NUL would cut the name short.
  if (name.empty() || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return std::nullopt;
  auto converter = std::make_shared<Converter>(name.c_str());
  if (!converter->ok()) return std::nullopt;
  return [converter](std::uint8_t byte, char16_t& character) {
    return decodeByte(converter->get(), byte, character);
  };
}

}  // namespace porttool
