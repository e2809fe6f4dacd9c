#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace porttool {

// A file replaced as a whole (the settings file, a saved log) is written first under a
// temporary name beside it: "." + the first kTemporaryNameKept bytes of its name + "." + eight
// letters or digits. What a killed save leaves behind is then known for what it is, cleared at
// the next save and never taken for a file of the operator's.

// Room for the temporary name's dot and suffix within a file name's 255 bytes.
inline constexpr std::size_t kTemporaryNameKept = 200;

// "." + the kept part of `name` + "."
std::string temporaryPrefix(std::string_view name);

// Eight random letters or digits; unique enough that a create-new rarely needs a second try.
std::string temporarySuffix();

// Whether `entry` is a temporary name made from `prefix`.
bool isTemporaryName(std::string_view entry, std::string_view prefix);

}  // namespace porttool
