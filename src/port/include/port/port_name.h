#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace porttool::port {

// What every port name starts with; the rest is its suffix.
inline constexpr std::string_view kPortNamePrefix = "COM";

// The device node (in /dev) a port name's suffix reaches by the short names: a number n >= 1
// without leading zeros -> ttyS<n-1>; letters followed by digits -> tty<suffix>. Nothing for any
// other suffix.
std::optional<std::string> shortNameNode(std::string_view suffix);

// The other way round, for the nodes of serial ports: the suffix that reaches ttyS<n> (n + 1)
// or tty<letters><digits> (<letters><digits>); nothing for a node no suffix reaches that way.
std::optional<std::string> shortNameSuffix(std::string_view node);

}  // namespace porttool::port
