#pragma once

#include <string>
#include <string_view>

namespace porttool {

// The executable's file name without its folder, cut at its first ".", its first character in
// upper case and the rest in lower case: "/usr/bin/porttool" and "/usr/bin/PortTool.bin" both
// give "Porttool".
std::string applicationTitle(std::string_view executablePath);

// The error box's text: the message with a full stop appended when it is not empty and its last
// character's code is above that of "." (46). UTF-8 in and out.
std::string errorBoxText(std::string_view message);

}  // namespace porttool
