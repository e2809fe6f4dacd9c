#include "text/title.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace porttool {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

TEST(TextApplicationTitle, FileNameCutAtFirstFullStopCapitalised) {
  const Cases cases = {
      {"/usr/bin/porttool", "Porttool"},
      {"/x/PortTool.exe", "Porttool"},
      {"/opt/my.tools/PORT.TOOL.bin", "Port"},
      {"/opt/tools.old/PortTool", "Porttool"},  // a dot in a folder is no cut
      {"/usr/local/bin/portTool", "Porttool"},
      {"/usr/local/bin/pORTTOOL", "Porttool"},
      {"porttool", "Porttool"},
      {"./PORTTOOL", "Porttool"},
      {"/x/A", "A"},
      {"/x/a", "A"},
      {"/x/1ABC", "1abc"},
      {"/x/Port-Tool_2", "Port-tool_2"},
      {"/x/Port Tool", "Port tool"},
      {"/x/PortTool.", "Porttool"},
      {"/x/PortTool..exe", "Porttool"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(applicationTitle(path), title) << path;
}

TEST(TextApplicationTitle, NonAsciiNames) {
  const Cases cases = {
      // UTF-8 names: the first character raised, the others lowered, Cyrillic too.
      {"/usr/bin/ПОРТ", "Порт"},
      {"/usr/bin/пОРТ", "Порт"},
      {"/usr/bin/ÉTÉ", "Été"},
      {"/usr/bin/éTÉ.bin", "Été"},
      // A character beyond 16 bits is one character, first or not.
      {"/x/𝐀BC", "𝐀bc"},
      {"/x/𐐨𐐀", "𐐀𐐨"},  // Deseret small and capital long I
      // Bytes that are no UTF-8: only ASCII letters change case, the other bytes are kept.
      {"/x/P\xFFORT.bin", "P\xFFort"},
      {"/x/p\xFFORT.bin", "P\xFFort"},
      {"/x/\xC0TOOL", "\xC0tool"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(applicationTitle(path), title) << path;
}

TEST(TextApplicationTitle, NothingLeft) {
  EXPECT_EQ(applicationTitle(""), "");
  EXPECT_EQ(applicationTitle("/usr/bin/"), "");
  EXPECT_EQ(applicationTitle("/x/.hidden"), "");
}

TEST(TextErrorBoxText, FullStopWhenTheLastCodeIsAbove46) {
  const Cases cases = {
      {"", ""},
      {"Cannot open file COM3", "Cannot open file COM3."},
      {"'' is not a valid integer value", "'' is not a valid integer value."},
      {"Cannot open file COM-", "Cannot open file COM-"},   // 45
      {"Cannot open file COM ", "Cannot open file COM "},   // 32
      {"Cannot open file COM.", "Cannot open file COM."},   // 46 itself
      {"Cannot open file COM/", "Cannot open file COM/."},  // 47
      {"Cannot open file COM0", "Cannot open file COM0."},  // 48
      {"Cannot open file COM,", "Cannot open file COM,"},   // 44
      {"Cannot open file COM+", "Cannot open file COM+"},   // 43
      {"Cannot open file COM'", "Cannot open file COM'"},   // 39
      {"Cannot open file COM:", "Cannot open file COM:."},  // 58
      {"Cannot open file COM\n", "Cannot open file COM\n"},
      {"x", "x."},
      {"-", "-"},
      // Non-ASCII last characters (UTF-8) are all far above 46.
      {"Cannot open file COM\xD0\xA4", "Cannot open file COM\xD0\xA4."},          // Ф
      {"Cannot open file COM\xE2\x82\xAC", "Cannot open file COM\xE2\x82\xAC."},  // €
      {"\xC2\xA0", "\xC2\xA0."},                                                  // no-break space
  };
  for (const auto& [message, text] : cases) EXPECT_EQ(errorBoxText(message), text) << message;
}

}  // namespace
}  // namespace porttool
