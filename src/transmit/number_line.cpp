/*
 * Turns a number line into ordered send steps, summing the good bytes as it goes.
 */
#include "transmit/number_line.h"

#include "base/check_byte.h"

namespace porttool::transmit {

std::vector<NumberStep> numberLineSteps(std::string_view line, bool checkByte) {
  std::vector<NumberStep> steps;
  if (line.empty()) return steps;
  CheckByte sum;
  for (std::string_view token : numberTokens(line)) {
    // The test is for presence, not value: a token giving byte 0 is still good.
    if (const std::optional<std::uint8_t> byte = numberTokenByte(token)) {
      steps.push_back({NumberStep::Kind::Byte, *byte});
      sum.add(*byte);
    } else {
      steps.push_back({NumberStep::Kind::BadDigit, 0});
    }
  }
  if (checkByte) steps.push_back({NumberStep::Kind::Check, sum.value()});
  return steps;
}

}  // namespace porttool::transmit
