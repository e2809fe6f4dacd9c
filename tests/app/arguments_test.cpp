#include "app/arguments.h"

#include <gtest/gtest.h>

namespace porttool::app {
namespace {

std::vector<std::string> split(std::vector<std::string> argv) {
  std::vector<const char*> raw{"porttool"};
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
  EXPECT_EQ(split({std::string(8192, 'z')}).size(), 2u);
  EXPECT_EQ(split({std::string(4096, 'z')}).size(), 1u);
}

// A Windows command line, cut as the program cuts GetCommandLineW.
TEST(WindowCommandLine, CutAsWindowsProgramsGetIt) {
  const struct {
    std::u16string line;
    std::vector<std::u16string> tokens;
  } cases[] = {
      {u"porttool 3 9600", {u"porttool", u"3", u"9600"}},
      {u"porttool \"3\" 9600", {u"porttool", u"3", u"9600"}},
      // An empty pair of quotes yields no token, wherever a token would begin.
      {u"porttool \"\" 3 9600", {u"porttool", u"3", u"9600"}},
      {u"porttool \"\"\"\" 3 \"\"", {u"porttool", u"3"}},
      {u"porttool \"\"3", {u"porttool", u"3"}},
      // Blanks inside quotes belong to the token, the quotes are dropped, quoting may stop and
      // start within a token, and an open quote runs to the end.
      {u"porttool 3 \" 9600\"", {u"porttool", u"3", u" 9600"}},
      {u"porttool \"3 \"", {u"porttool", u"3 "}},
      {u"porttool a\"b c\"d", {u"porttool", u"ab cd"}},
      {u"porttool \"3 9600", {u"porttool", u"3 9600"}},
      {u"\"C:\\Program Files\\Porttool\\porttool.exe\" 12 115200",
       {u"C:\\Program Files\\Porttool\\porttool.exe", u"12", u"115200"}},
      // Every character from 1 to 32 parts tokens; from 128 up they are ordinary.
      {u"porttool\t3\x01\x1f"
       u"9600\r\n",
       {u"porttool", u"3", u"9600"}},
      {u"porttool \u043f\u043e\u0440\u0442 \x7f",
       {u"porttool", u"\u043f\u043e\u0440\u0442", u"\x7f"}},
      // Backslashes are ordinary too: no escaping of quotes.
      {u"porttool 3\\\" 9600", {u"porttool", u"3\\ 9600"}},
      {u"   ", {}},
      {u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.tokens);
}

TEST(WindowCommandLine, TokenEndsAfterIts4096thCharacter) {
  const std::u16string run = std::u16string(4096, u'a') + u"bc";
  EXPECT_EQ(splitCommandLine(u"porttool " + run + u" x"),
            (std::vector<std::u16string>{u"porttool", std::u16string(4096, u'a'), u"bc", u"x"}));
  // A quoted stretch cut there goes on, still quoted, in the next token.
  EXPECT_EQ(splitCommandLine(u"porttool \"" + std::u16string(4096, u'q') + u" r\" s"),
            (std::vector<std::u16string>{u"porttool", std::u16string(4096, u'q'), u" r", u"s"}));
}

}  // namespace
}  // namespace porttool::app
