/*
 * Collects the arguments after the program name, skipping empty or null ones.
 */
#include "window/arguments.h"

#include <string_view>

namespace porttool::window {

std::vector<std::string> commandLineArguments(int argc, const char* const* argv) {
  constexpr std::size_t kTokenLimit = 4096;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i] ? argv[i] : "";
    while (!arg.empty()) {
      // An argument of 5000 characters becomes two entries, 4096 and 904 long.
      std::string_view token = arg.substr(0, kTokenLimit);
      args.emplace_back(token);
      arg.remove_prefix(token.size());
    }
  }
  return args;
}

}  // namespace porttool::window
