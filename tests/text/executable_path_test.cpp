/*
 * Checks on Linux that the path reported for the running program is absolute, is the same file as
 * /proc/self/exe and gives the expected title.
 */
#include "text/executable_path.h"
#include "text/title.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace porttool {
namespace {

TEST(TextExecutablePath, IsThisTestBinary) {
  const std::string path = executablePath();
  ASSERT_FALSE(path.empty());
  const std::filesystem::path p(path);
  EXPECT_TRUE(p.is_absolute());
  EXPECT_EQ(p.filename(), "text_tests");
  EXPECT_TRUE(std::filesystem::equivalent(p, "/proc/self/exe"));
  EXPECT_EQ(applicationTitle(path), "Text_tests");
}

}  // namespace
}  // namespace porttool
