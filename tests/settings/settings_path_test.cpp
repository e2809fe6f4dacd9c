#include "settings/settings_file.h"
#include "settings_fixtures.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace porttool::settings {
namespace {

struct PathCase {
  std::string executable;
  std::string settings;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << testing::paramName(c.executable);
}

class SettingsPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(SettingsPath, ExtensionReplacedByCfg) {
  EXPECT_EQ(settingsPathFor(GetParam().executable), GetParam().settings);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SettingsPath,
    ::testing::Values(PathCase{"/usr/local/bin/porttool", "/usr/local/bin/porttool.cfg"},
                      PathCase{"/opt/tools.old/porttool", "/opt/tools.old/porttool.cfg"},
                      PathCase{"/opt/tools/porttool.new.bin", "/opt/tools/porttool.new.cfg"},
                      PathCase{"a.b/c.d.e", "a.b/c.d.cfg"}, PathCase{"x:y", "x:y.cfg"},
                      PathCase{"x.y:z", "x.y:z.cfg"}, PathCase{"/p/tool.", "/p/tool.cfg"},
                      PathCase{"/p/.tool", "/p/.cfg"}, PathCase{"/p/dir/", "/p/dir/.cfg"},
                      PathCase{"tool", "tool.cfg"}, PathCase{"", ".cfg"},
                      // Bytes of a UTF-8 name are never taken for the marks.
                      PathCase{"/p/\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82.x",
                               "/p/\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82.cfg"}));

}  // namespace
}  // namespace porttool::settings
