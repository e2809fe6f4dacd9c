/*
 * Checks that executablePath() gives the absolute path of the running test program, comparing it
 * as a file with what Linux's /proc/self/exe points to.
 */
#include "app/executable_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace porttool::app {
namespace {

TEST(AppExecutablePath, IsThisTestBinary) {
  const std::string path = executablePath();
  ASSERT_FALSE(path.empty());
  const std::filesystem::path p(path);
  EXPECT_TRUE(p.is_absolute());
  EXPECT_EQ(p.filename(), "app_tests");
  EXPECT_TRUE(std::filesystem::equivalent(p, "/proc/self/exe"));
}

}  // namespace
}  // namespace porttool::app
