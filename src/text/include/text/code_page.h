#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace porttool {

// The 8-bit code page in which every text is one byte per character on the wire and in files.
// Every byte value maps to a distinct character (bytes that the set leaves undefined map to
// private-use characters), so bytes -> text -> bytes is lossless for all 256 values.
class CodePage {
 public:
  // Windows-1251, from a built-in table: depends neither on the system's character sets nor on
  // the environment.
  CodePage();

  // A single-byte character set that the system knows (through iconv on POSIX, as a code page
  // on Windows): CP1252, CP866, KOI8-R, ISO-8859-1, ...; nothing for an unknown or multi-byte
  // one (or one without "?"; see fromTable).
  static std::optional<CodePage> named(std::string_view name);

  // A page from a table of its own: the character of each byte, nothing for a byte the set leaves
  // undefined. Undefined bytes and bytes that repeat an earlier byte's character get private-use
  // characters no other byte has. Nothing when no byte is "?", which stands in for every
  // character the page lacks.
  static std::optional<CodePage> fromTable(std::string name,
                                           const std::array<std::optional<char16_t>, 256>& table);

  // $PORTTOOL_CODEPAGE, or 1251 when it is unset; an unusable name keeps 1251 and says so on
  // `warnings`.
  static CodePage fromEnvironment(std::ostream& warnings);

  const std::string& name() const { return name_; }

  QChar toChar(std::uint8_t byte) const { return QChar(chars_[byte]); }
  QString toText(std::string_view bytes) const;

  // The byte of a character, nothing when the code page lacks it.
  std::optional<std::uint8_t> toByte(QChar c) const;
  // Every character to its byte; a character the code page lacks becomes "?".
  std::string toBytes(QStringView text) const;

 private:
  explicit CodePage(std::string name, const std::array<char16_t, 256>& chars);

  std::string name_;
  std::array<char16_t, 256> chars_{};
  std::unordered_map<char16_t, std::uint8_t> bytes_;
};

}  // namespace porttool
