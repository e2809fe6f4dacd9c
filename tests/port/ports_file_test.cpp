// The ports file's lines: which one names a port, and what it says.
#include "port/remote_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace porttool::port {
namespace {

// Checks how the text of a ports file is searched for a port: each row hands portsFileEntry a
// whole file and a port name and compares the URL that comes back. Names must match whole but
// without regard to letter case, so COM90 and COM are not COM9, and the first matching line wins.
// A line may end in LF, CR LF or nothing at all.
TEST(PortsFile, TheLineThatNamesThePortGivesItsUrl) {
  const std::string rack = "rfc2217://rack3.lab:4001";
  std::string utf16 = "\xFF\xFE";
  // A zero after each character gives little-endian UTF-16, the order the FF FE mark announces.
  // This works because the text is plain ASCII.
  for (const char c : "COM9 " + rack + "\r\n") utf16 += std::string{c, '\0'};
  const struct {
    const char* what;
    std::string file;
    const char* port;
    // nullopt means that no line names the port, an empty string that a line does but gives no
    // URL.
    std::optional<std::string> url;
  } cases[] = {
      {"name, blank, URL", "COM9 " + rack + "\n", "COM9", rack},
      {"no line end", "COM9 " + rack, "COM9", rack},
      {"CR LF, blanks and tabs around", "  COM9 \t " + rack + " \t\r\n", "COM9", rack},
      {"an equals sign", "COM9=" + rack + "\r\n", "COM9", rack},
      {"an equals sign between blanks", "COM9 = " + rack + "\r\n", "COM9", rack},
      {"letter case aside", "com9 " + rack + "\n", "COM9", rack},
      {"among others", "COM1 tcp://a:1\nCOM9 " + rack + "\nCOM10 tcp://b:2\n", "COM9", rack},
      {"the first of two", "COM9 " + rack + "\nCOM9 tcp://b:2\n", "COM9", rack},
      {"a longer name is another", "COM90 " + rack + "\n", "COM9", std::nullopt},
      {"a shorter name is another", "COM " + rack + "\n", "COM9", std::nullopt},
      {"a comment", "# COM9 " + rack + "\n", "COM9", std::nullopt},
      {"blank lines only", "\r\n\r\n  \n", "COM9", std::nullopt},
      {"empty", "", "COM9", std::nullopt},
      {"a name without a URL", "COM9\r\n", "COM9", ""},
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF"
       "COM9 " +
           rack + "\r\n",
       "COM9", rack},
      {"UTF-16 with its mark", utf16, "COM9", rack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(portsFileEntry(c.file, c.port), c.url);
  }
}

}  // namespace
}  // namespace porttool::port
