#include "text/code_page.h"

#include "code_page_decoder.h"

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <ostream>
#include <utility>

namespace porttool {

namespace {

using Decoded = std::array<std::optional<char16_t>, 256>;

// Undefined bytes go to U+F700 + byte, inside the private-use area, unless the set itself uses
// that character; then the first free private-use character is taken.
constexpr char16_t privateUseBase = 0xF700;
constexpr char16_t privateUseFirst = 0xE000;
constexpr char16_t privateUseLast = 0xF8FF;

// Windows-1251 from 0x80 up; 0x98 is the one byte it leaves undefined. The lower half is ASCII.
constexpr char16_t cp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  //
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  //
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  //
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  //
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  //
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  //
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  //
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  //
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  //
};

Decoded builtIn1251() {
  Decoded decoded;
  for (int b = 0; b < 128; ++b) decoded[b] = static_cast<char16_t>(b);
  for (int b = 128; b < 256; ++b)
    if (cp1251High[b - 128] != 0) decoded[b] = cp1251High[b - 128];
  return decoded;
}

// Makes the table a bijection: a character that a later byte repeats and every undefined byte
// get private-use characters that no other byte has.
std::array<char16_t, 256> completeTable(const Decoded& decoded) {
  std::array<char16_t, 256> chars{};
  std::bitset<65536> used;
  std::bitset<256> assigned;
  for (int b = 0; b < 256; ++b) {
    if (!decoded[b] || used.test(*decoded[b])) continue;
    chars[b] = *decoded[b];
    used.set(chars[b]);
    assigned.set(b);
  }
  for (int b = 0; b < 256; ++b) {
    if (assigned.test(b)) continue;
    char16_t c = static_cast<char16_t>(privateUseBase + b);
    if (used.test(c)) {
      // At most 256 of the 6400 private-use characters are taken, so one is always free.
      c = privateUseFirst;
      while (used.test(c) && c < privateUseLast) ++c;
    }
    chars[b] = c;
    used.set(c);
  }
  return chars;
}

std::optional<Decoded> decodeNamed(const std::string& name) {
  const std::optional<ByteDecoder> decode = systemDecoder(name);
  if (!decode) return std::nullopt;
  Decoded decoded;
  for (int b = 0; b < 256; ++b) {
    char16_t c = 0;
    switch ((*decode)(static_cast<std::uint8_t>(b), c)) {
      case ByteKind::Character:
        decoded[b] = c;
        break;
      case ByteKind::Undefined:
        break;
      case ByteKind::NotSingleByte:
        return std::nullopt;
    }
  }
  return decoded;
}

}  // namespace

CodePage::CodePage() : CodePage("CP1251", completeTable(builtIn1251())) {}

CodePage::CodePage(std::string name, const std::array<char16_t, 256>& chars)
    : name_(std::move(name)), chars_(chars) {
  bytes_.reserve(256);
  for (int b = 0; b < 256; ++b) bytes_.emplace(chars_[b], static_cast<std::uint8_t>(b));
}

std::optional<CodePage> CodePage::named(std::string_view name) {
  std::string owned(name);
  const auto decoded = decodeNamed(owned);
  if (!decoded) return std::nullopt;
  return fromTable(std::move(owned), *decoded);
}

std::optional<CodePage> CodePage::fromTable(std::string name, const Decoded& table) {
  if (std::find(table.begin(), table.end(), std::optional(u'?')) == table.end())
    return std::nullopt;
  return CodePage(std::move(name), completeTable(table));
}

CodePage CodePage::fromEnvironment(std::ostream& warnings) {
  const char* value = std::getenv("PORTTOOL_CODEPAGE");
  if (value == nullptr || *value == '\0') return CodePage();
  if (auto page = named(value)) return std::move(*page);
  warnings << "porttool: PORTTOOL_CODEPAGE=" << value << " is no single-byte character set that "
           << kDecoderName << " knows; using CP1251\n";
  return CodePage();
}

QString CodePage::toText(std::string_view bytes) const {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = text.data();
  for (char c : bytes) *out++ = QChar(chars_[static_cast<std::uint8_t>(c)]);
  return text;
}

std::optional<std::uint8_t> CodePage::toByte(QChar c) const {
  const char16_t u = c.unicode();
  // Most text is ASCII, which most pages keep in place: no hash look-up for it.
  if (u < 256 && chars_[u] == u) return static_cast<std::uint8_t>(u);
  const auto it = bytes_.find(u);
  if (it == bytes_.end()) return std::nullopt;
  return it->second;
}

std::string CodePage::toBytes(QStringView text) const {
  const char question = static_cast<char>(*toByte(QChar(u'?')));
  std::string bytes(static_cast<std::size_t>(text.size()), '\0');
  std::size_t n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (const auto byte = toByte(c)) {
      bytes[n++] = static_cast<char>(*byte);
      continue;
    }
    // A character beyond the 16-bit range is one character, so one "?".
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    bytes[n++] = question;
  }
  bytes.resize(n);
  return bytes;
}

}  // namespace porttool
