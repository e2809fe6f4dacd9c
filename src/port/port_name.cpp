#include "port/port_name.h"

#include "base/integer_text.h"

namespace porttool::port {

namespace {

constexpr std::string_view kNodeStem = "tty";
// The on-board ports, which numbers reach.
constexpr std::string_view kNumberedStem = "ttyS";

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// How many letters `text` starts with.
std::size_t lettersIn(std::string_view text) {
  std::size_t letters = 0;
  while (letters < text.size() && isLetter(text[letters])) ++letters;
  return letters;
}

// A decimal number of any length, one more (step 1) or one less (step -1, for a number of at
// least 1).
std::string stepNumber(std::string_view digits, int step) {
  std::string n(digits);
  const char carry = step > 0 ? '9' : '0';
  std::size_t i = n.size();
  while (i > 0 && n[i - 1] == carry) n[--i] = step > 0 ? '0' : '9';
  if (i == 0) return "1" + n;
  n[i - 1] = static_cast<char>(n[i - 1] + step);
  // "10" became "09": drop the one leading zero the borrow can leave.
  if (n.size() > 1 && n[0] == '0') n.erase(0, 1);
  return n;
}

}  // namespace

std::optional<std::string> shortNameNode(std::string_view suffix) {
  if (allDigits(suffix)) {
    if (suffix.front() == '0') return std::nullopt;
    return std::string(kNumberedStem) + stepNumber(suffix, -1);
  }
  const std::size_t letters = lettersIn(suffix);
  if (letters > 0 && allDigits(suffix.substr(letters)))
    return std::string(kNodeStem) + std::string(suffix);
  return std::nullopt;
}

std::optional<std::string> shortNameSuffix(std::string_view node) {
  if (node.substr(0, kNumberedStem.size()) == kNumberedStem) {
    const std::string_view number = node.substr(kNumberedStem.size());
    // ttyS01 is no port's number: COM2 reaches ttyS1.
    if (!allDigits(number) || (number.size() > 1 && number.front() == '0')) return std::nullopt;
    return stepNumber(number, 1);
  }
  if (node.substr(0, kNodeStem.size()) != kNodeStem) return std::nullopt;
  const std::string_view suffix = node.substr(kNodeStem.size());
  const std::size_t letters = lettersIn(suffix);
  if (letters == 0 || !allDigits(suffix.substr(letters))) return std::nullopt;
  return std::string(suffix);
}

}  // namespace porttool::port
