#pragma once

// Where a port name leads, as a path alone: what the tests compare with.
#include "port/posix/ports_folder.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace porttool::testing {

inline std::optional<std::string> devicePathFor(std::string_view portName) {
  std::optional<port::PortPath> found = port::resolvePort(portName);
  if (!found) return std::nullopt;
  return std::move(found->path);
}

}  // namespace porttool::testing
