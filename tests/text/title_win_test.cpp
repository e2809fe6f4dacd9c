// The title on Windows, where either slash ends a folder.
#include "text/title.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace porttool {
namespace {

TEST(TextApplicationTitleWindows, EitherSlashEndsTheFolder) {
  // The folder has to go before the name is cut at its first full stop: C:\Tools.old\terminal
  // gives Terminal, not Tools, and a path that ends in a slash leaves an empty title.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Tools\\PortTool.exe", "Porttool"},
      {"C:\\Tools.old\\terminal", "Terminal"},
      {"C:\\Tools\\terminal.new.exe", "Terminal"},
      {"C:/Tools/PortTool.exe", "Porttool"},
      {"\\\\server\\share\\bin\\PORTTOOL.EXE", "Porttool"},
      {"C:\\Программы\\ПОРТ.exe", "Порт"},
      {"C:\\Tools\\", ""},
  };
  // A row that fails prints its path, and the rows after it still run.
  for (const auto& [path, title] : cases) EXPECT_EQ(applicationTitle(path), title) << path;
}

}  // namespace
}  // namespace porttool
