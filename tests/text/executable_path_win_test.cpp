/*
 * Checks the Windows side of the program path and of the title made from it. The first test
 * compares the UTF-8 path with what the system reports; the second feeds fixed paths to the title
 * function alone.
 */
#include "text/executable_path.h"
#include "text/title.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace porttool {
namespace {

TEST(TextExecutablePathWindows, IsThisTestProgramInUtf8) {
  const std::string path = executablePath();
  ASSERT_FALSE(path.empty());
  // The char8_t string makes the path constructor decode the bytes as UTF-8; a plain std::string
  // would be read in the narrow system encoding.
  const std::filesystem::path p(std::u8string(path.begin(), path.end()));
  EXPECT_TRUE(p.is_absolute()) << path;
  EXPECT_EQ(p.filename().wstring(), L"text_tests.exe");
  wchar_t own[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, own, MAX_PATH), 0u);
  EXPECT_TRUE(std::filesystem::equivalent(p, own));
  EXPECT_EQ(applicationTitle(path), "Text_tests");
}

TEST(TextApplicationTitleWindows, EitherSlashEndsTheFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Tools\\PortTool.exe", "Porttool"},
      {"C:\\Tools.old\\terminal", "Terminal"},
      {"C:\\Tools\\terminal.new.exe", "Terminal"},
      {"C:/Tools/PortTool.exe", "Porttool"},
      {"\\\\server\\share\\bin\\PORTTOOL.EXE", "Porttool"},
      {"C:\\Программы\\ПОРТ.exe", "Порт"},
      {"C:\\Tools\\", ""},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(applicationTitle(path), title) << path;
}

}  // namespace
}  // namespace porttool
