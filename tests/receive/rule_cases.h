#pragma once

#include "receive/log_item.h"
#include "receive/log_rule.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace porttool::receive::testing {

// Items read with HEX on / off, one per byte.
std::vector<LogItem> hexItems(std::string_view bytes);
std::vector<LogItem> charItems(std::string_view bytes);
std::vector<LogItem> hexItems(std::initializer_list<int> bytes);
std::vector<LogItem> operator+(std::vector<LogItem> a, const std::vector<LogItem>& b);

// The item's own text without its comma: two upper-case hex digits, or the byte's character.
QString logItemText(LogItem item, const LogChars& chars);

// The tail of a text whose lines end with CR LF and are not wrapped (the text as saved).
LogTail tailOfText(QStringView text);

// The same text `count` times.
std::string repeat(std::string_view text, int count);

// One append case, in the log's bytes as saved: CR LF pairs are line breaks, every other byte is
// one character (a control byte one picture).
struct RuleCase {
  const char* name;
  std::string before;
  std::vector<LogItem> items;
  std::string after;
};

// The worked examples and boundaries of the 60-character rule. None of the lines involved is
// wider than the log box, so they hold for the widget as they do for the plain rule.
const std::vector<RuleCase>& ruleCases();

// Test names show the case's name rather than its bytes.
inline void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace porttool::receive::testing
