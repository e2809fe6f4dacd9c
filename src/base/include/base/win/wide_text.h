#pragma once

#include <string>
#include <string_view>

namespace porttool {

// The program keeps paths and texts in UTF-8; Windows' own calls take UTF-16. A sequence that
// is not valid in its form becomes U+FFFD.
std::wstring wideFromUtf8(std::string_view utf8);
std::string utf8FromWide(std::wstring_view wide);

}  // namespace porttool
