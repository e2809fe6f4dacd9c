/*
 * Checks executablePath() on Windows: its UTF-8 text becomes a path by way of char8_t, as plain
 * char would be read in another encoding, and must lead to the file GetModuleFileNameW names.
 */
#include "app/executable_path.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

namespace porttool::app {
namespace {

TEST(AppExecutablePathWindows, IsThisTestProgramInUtf8) {
  const std::string path = executablePath();
  ASSERT_FALSE(path.empty());
  const std::filesystem::path p(std::u8string(path.begin(), path.end()));
  EXPECT_TRUE(p.is_absolute()) << path;
  EXPECT_EQ(p.filename().wstring(), L"app_tests.exe");
  wchar_t own[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, own, MAX_PATH), 0u);
  EXPECT_TRUE(std::filesystem::equivalent(p, own));
}

}  // namespace
}  // namespace porttool::app
