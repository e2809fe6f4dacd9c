/*
 * Cuts program arguments into tokens of at most 4096 units, from an argv already split or from one
 * raw command line; nothing is kept between calls.
 */
#include "app/arguments.h"

#include <string_view>

namespace porttool::app {

namespace {
constexpr std::size_t kTokenLimit = 4096;
}  // namespace

std::vector<std::string> commandLineArguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    // A null entry counts as empty and yields no token.
    std::string_view arg = argv[i] ? argv[i] : "";
    while (!arg.empty()) {
      // An argument of 5000 bytes gives tokens of 4096 and 904.
      std::string_view token = arg.substr(0, kTokenLimit);
      args.emplace_back(token);
      arg.remove_prefix(token.size());
    }
  }
  return args;
}

std::vector<std::u16string> splitCommandLine(std::u16string_view line) {
  auto isGap = [](char16_t c) { return c >= 1 && c <= 32; };
  std::vector<std::u16string> tokens;
  std::size_t i = 0;
  bool quoted = false;  // a quoted stretch that a cut token left open goes on in the next one
  for (;;) {
    if (!quoted) {
      for (;;) {
        while (i < line.size() && isGap(line[i])) ++i;
        if (i + 1 < line.size() && line[i] == u'"' && line[i + 1] == u'"') {
          i += 2;
          continue;
        }
        break;
      }
    }
    if (i >= line.size() || line[i] == 0) return tokens;
    std::u16string token;
    for (; i < line.size() && line[i] != 0; ++i) {
      const char16_t c = line[i];
      if (c == u'"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && isGap(c)) break;
      // The character stays unread and begins the next token. Quotes and gaps are tested before
      // this, so one right after the 4096th character leaves no empty token behind.
      if (token.size() == kTokenLimit) break;
      token += c;
    }
    tokens.push_back(std::move(token));
    if (i >= line.size() || line[i] == 0) return tokens;
  }
}

}  // namespace porttool::app
