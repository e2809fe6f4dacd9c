#pragma once

#include "log/log_item.h"
#include "log/receive_log.h"

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace porttool::testing {

// Items read with HEX on / off, one per byte.
std::vector<log::LogItem> hexItems(std::string_view bytes);
std::vector<log::LogItem> charItems(std::string_view bytes);
std::vector<log::LogItem> hexItems(std::initializer_list<int> bytes);
std::vector<log::LogItem> operator+(std::vector<log::LogItem> a,
                                    const std::vector<log::LogItem>& b);

// The rule written out plainly, on the saved text (CR LF pairs are line breaks): one item and
// its comma appended by the rule's steps.
void appendByTheSteps(std::string& text, log::LogItem item);

// The tail of a saved text whose lines are not wrapped.
log::LogTail tailOfText(std::string_view text);

// The same text `count` times.
std::string repeat(std::string_view text, int count);

// One append case, in the log's bytes as saved: CR LF pairs are line breaks, every other byte is
// one character (a control byte one picture).
struct RuleCase {
  const char* name;
  std::string before;
  std::vector<log::LogItem> items;
  std::string after;
};

// The worked examples and boundaries of the 60-character rule. None of the lines involved is
// wider than the log box, so they hold for the widget as they do for the plain rule.
const std::vector<RuleCase>& ruleCases();

// Test names show the case's name rather than its bytes.
inline void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace porttool::testing
