/*
 * Checks how an argument array becomes tokens; split puts a program name in front, which the
 * expected lists leave out.
 */
#include "window/arguments.h"

#include <gtest/gtest.h>

namespace porttool::window {
namespace {

std::vector<std::string> split(std::vector<std::string> argv) {
  std::vector<const char*> raw{"porttool"};
  // These pointers stay valid through the call because argv is not changed after they are taken.
  for (const auto& a : argv) raw.push_back(a.c_str());
  return commandLineArguments(static_cast<int>(raw.size()), raw.data());
}

TEST(WindowArguments, EmptyArgumentsAreSkippedLikeAnEmptyPairOfQuotes) {
  EXPECT_EQ(split({"", "3", "9600"}), (std::vector<std::string>{"3", "9600"}));
  EXPECT_EQ(split({"3", "", "", "9600"}), (std::vector<std::string>{"3", "9600"}));
  EXPECT_EQ(split({}), std::vector<std::string>{});
}

TEST(WindowArguments, BlanksInsideAnArgumentStay) {
  EXPECT_EQ(split({" 9600", "3 "}), (std::vector<std::string>{" 9600", "3 "}));
}

TEST(WindowArguments, TokenEndsAfterIts4096thCharacter) {
  const std::string longArg = std::string(4096, 'a') + "bc";
  EXPECT_EQ(split({longArg, "x"}), (std::vector<std::string>{std::string(4096, 'a'), "bc", "x"}));
  // 8192 is exactly two full tokens, so no empty third one may follow; likewise 4096 gives just
  // one.
  EXPECT_EQ(split({std::string(8192, 'z')}).size(), 2u);
  EXPECT_EQ(split({std::string(4096, 'z')}).size(), 1u);
}

}  // namespace
}  // namespace porttool::window
