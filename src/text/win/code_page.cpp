// The character of every byte of a Windows code page, through MultiByteToWideChar, checked back
// through WideCharToMultiByte. Only code_page.cpp builds on it.
#include "code_page_decoder.h"

#include <windows.h>

#include <cstdint>
#include <string_view>

namespace porttool {

const char* const kDecoderName = "Windows";

namespace {

std::string asciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// Decimal digits only, at most five of them.
std::optional<unsigned> number(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// The code page a name stands for: a number alone or behind CP, WINDOWS-, IBM or MS (1252,
// CP1252, windows-1252, IBM866), or one of the usual names of the sets that Windows numbers
// otherwise (KOI8-R, ISO-8859-5, ASCII). Names are taken in either case.
std::optional<UINT> codePageNumber(std::string_view name) {
  const std::string upper = asciiUpper(name);
  struct Alias {
    std::string_view name;
    UINT page;
  };
  static constexpr Alias kAliases[] = {
      {"ASCII", 20127},  {"US-ASCII", 20127},    {"KOI8-R", 20866},
      {"KOI8-U", 21866}, {"LATIN1", 28591},      {"MACINTOSH", 10000},
      {"MAC", 10000},    {"MACCYRILLIC", 10007}, {"MAC-CYRILLIC", 10007},
  };
  for (const Alias& a : kAliases)
    if (upper == a.name) return a.page;

  for (std::string_view prefix : {"ISO-8859-", "ISO8859-", "ISO_8859-"}) {
    if (upper.compare(0, prefix.size(), prefix) != 0) continue;
    const auto part = number(std::string_view(upper).substr(prefix.size()));
    if (!part) return std::nullopt;
    // The parts Windows has: 1 to 9, 13 and 15.
    if ((*part >= 1 && *part <= 9) || *part == 13 || *part == 15) return 28590 + *part;
    return std::nullopt;
  }

  std::string_view digits = upper;
  for (std::string_view prefix : {"WINDOWS-", "CP", "IBM", "MS"}) {
    if (digits.substr(0, prefix.size()) == prefix) {
      digits.remove_prefix(prefix.size());
      break;
    }
  }
  const auto page = number(digits);
  // 0 to 3 and 42 stand for whatever page the system or thread has set, not for a set.
  if (!page || *page <= 3 || *page == 42 || *page > 65535) return std::nullopt;
  return static_cast<UINT>(*page);
}

ByteKind decodeByte(UINT page, std::uint8_t byte, char16_t& result) {
  const char in = static_cast<char>(byte);
  wchar_t out[4] = {};
  const int n = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, &in, 1, out, 4);
  if (n == 0)
    return ::GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? ByteKind::Undefined
                                                            : ByteKind::NotSingleByte;
  if (n != 1 || (out[0] >= 0xD800 && out[0] <= 0xDFFF)) return ByteKind::NotSingleByte;

  // The character counts as the byte's only when Windows writes it back as that byte, without
  // a best-fit stand-in: otherwise what the log shows would go out as another byte.
  char back[8] = {};
  BOOL usedDefault = FALSE;
  const int m = ::WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, out, 1, back, sizeof back,
                                      nullptr, &usedDefault);
  if (m != 1 || usedDefault || static_cast<std::uint8_t>(back[0]) != byte)
    return ByteKind::Undefined;
  result = static_cast<char16_t>(out[0]);
  return ByteKind::Character;
}

}  // namespace

std::optional<ByteDecoder> systemDecoder(const std::string& name) {
  const std::optional<UINT> page = codePageNumber(name);
  if (!page) return std::nullopt;
  CPINFOEXW info{};
  if (!::GetCPInfoExW(*page, 0, &info) || info.MaxCharSize != 1) return std::nullopt;
  return [page = *page](std::uint8_t byte, char16_t& character) {
    return decodeByte(page, byte, character);
  };
}

}  // namespace porttool
