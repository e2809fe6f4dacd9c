/*
 * Checks how a port name becomes a device path. An entry of that exact name in the ports folder
 * comes first, then the built-in rules, and a name that fits neither gives nullopt. The tests
 * cover the rules alone, their inverse from device node to short name, the entries, and the choice
 * of the folder from PORTTOOL_PORTS, XDG_CONFIG_HOME and HOME. They change the process's
 * environment, so the fixture guards the variables it touches.
 */
#include "port/port_name.h"
#include "port_test_util.h"
#include "support/port_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace porttool::port {
namespace {

namespace fs = std::filesystem;
using testing::devicePathFor;
using testing::EnvGuard;

class PortName : public testing::PortsFolderTest {
 protected:
  std::string entry(const std::string& name) const { return folder_ + "/" + name; }

  EnvGuard env_{{"XDG_CONFIG_HOME", "HOME"}};
};

// The name is a std::string because one case has a NUL inside it, which a C string would cut off.
// An empty `device` means the name is refused.
struct NameCase {
  std::string name;
  std::optional<std::string> device;
};

TEST_F(PortName, RulesWithoutFolderEntries) {
  // Plain numbers count from 1 and nodes from 0, so COM10 is ttyS9. The 21-digit case doesn't fit
  // in 64 bits, so the subtraction can't go through an ordinary integer. Letters followed by
  // digits are kept as they are, case and leading zeros included.
  const NameCase cases[] = {
      {"COM1", "/dev/ttyS0"},
      {"COM2", "/dev/ttyS1"},
      {"COM10", "/dev/ttyS9"},
      {"COM11", "/dev/ttyS10"},
      {"COM100", "/dev/ttyS99"},
      {"COM1000", "/dev/ttyS999"},
      {"COM256", "/dev/ttyS255"},
      {"COM123456789012345678901", "/dev/ttyS123456789012345678900"},
      {"COMUSB0", "/dev/ttyUSB0"},
      {"COMACM0", "/dev/ttyACM0"},
      {"COMAMA10", "/dev/ttyAMA10"},
      {"COMS0", "/dev/ttyS0"},
      {"COMusb3", "/dev/ttyusb3"},
      {"COMUSB01", "/dev/ttyUSB01"},
      {"COM0", std::nullopt},
      {"COM00", std::nullopt},
      {"COM01", std::nullopt},
      {"COM", std::nullopt},
      {"COM-1", std::nullopt},
      {"COM+1", std::nullopt},
      {"COM 3", std::nullopt},
      {"COM3 ", std::nullopt},
      {"COM3/..", std::nullopt},
      {"COMa/b", std::nullopt},
      {"COM/dev/ttyS0", std::nullopt},
      {"COMUSB", std::nullopt},
      {"COM0USB", std::nullopt},
      {"COMUSB0a", std::nullopt},
      {"COMU1S2", std::nullopt},
      {"COM1.5", std::nullopt},
      {"COM..", std::nullopt},
      {"COMÄ1", std::nullopt},
      {std::string("COM1\0", 5), std::nullopt},
      {"com1", std::nullopt},
      {"XCOM1", std::nullopt},
      {"", std::nullopt},
      {"/dev/ttyS0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(devicePathFor(c.name), c.device) << "name \"" << c.name << "\"";
  }
}

// The chooser offers a node under the name that reaches it again.
TEST(ShortNames, NodeAndSuffixAreInverses) {
  // ttyS01 has no short name: counted up it would be 2, which leads back to ttyS1. ttyUSB01 keeps
  // its zero because its suffix is copied unchanged.
  const struct {
    std::string node;
    std::optional<std::string> suffix;
  } cases[] = {
      {"ttyS0", "1"},         {"ttyS9", "10"},          {"ttyS99", "100"},
      {"ttyS1999", "2000"},   {"ttyUSB0", "USB0"},      {"ttyACM12", "ACM12"},
      {"ttyAMA0", "AMA0"},    {"ttyUSB01", "USB01"},    {"ttyS01", std::nullopt},
      {"ttyS", std::nullopt}, {"ttyUSB", std::nullopt}, {"tty", std::nullopt},
      {"tty0", std::nullopt}, {"sda1", std::nullopt},   {"ttyUSB0a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortNameSuffix(c.node), c.suffix) << c.node;
    // Only nodes that have a suffix can be taken back.
    if (c.suffix) {
      EXPECT_EQ(shortNameNode(*c.suffix), c.node) << c.node;
    }
  }
}

TEST_F(PortName, FolderEntryWins) {
  // Whatever the entry is, its name decides: a link, a dangling link, a name no rule maps.
  fs::create_symlink("/dev/null", entry("COM1"));
  // The target doesn't exist, yet the entry's path is expected: the look-up leaves it to open to
  // find out.
  fs::create_symlink("/nonexistent/device", entry("COM5"));
  fs::create_symlink("/dev/null", entry("COMmy-adapter"));
  fs::create_symlink("/dev/null", entry("COM"));
  // The temporary stream closes at the end of the statement, so the file exists before the
  // look-up. By the rules alone COM0 would be refused.
  std::ofstream(entry("COM0")) << "x";
  EXPECT_EQ(devicePathFor("COM1"), entry("COM1"));
  EXPECT_EQ(devicePathFor("COM5"), entry("COM5"));
  EXPECT_EQ(devicePathFor("COMmy-adapter"), entry("COMmy-adapter"));
  EXPECT_EQ(devicePathFor("COM"), entry("COM"));
  EXPECT_EQ(devicePathFor("COM0"), entry("COM0"));
  // Only the exact name: neighbours still follow the rules.
  EXPECT_EQ(devicePathFor("COM2"), "/dev/ttyS1");
  // The case differs from the entry's, and the hyphen fits no rule.
  EXPECT_EQ(devicePathFor("COMMY-ADAPTER"), std::nullopt);
}

TEST_F(PortName, NoPathTricksThroughTheFolder) {
  // Joined to the folder, COM3/.. and COM3/x would both be existing paths, so nullopt has to come
  // from the name itself.
  fs::create_directory(entry("COM3"));
  fs::create_symlink("/dev/null", entry("COM3") + "/x");
  fs::create_symlink("/dev/null", folder_ + "/x");
  EXPECT_EQ(devicePathFor("COM3/.."), std::nullopt);
  EXPECT_EQ(devicePathFor("COM3/x"), std::nullopt);
  EXPECT_EQ(devicePathFor("COM../x"), std::nullopt);
}

TEST_F(PortName, FolderFollowsTheEnvironment) {
  // All three are set at first and then taken away one by one, so each step shows which comes
  // next. The folders aren't created, as portsFolder() gives a path whether or not it exists.
  setenv("PORTTOOL_PORTS", "/own/ports", 1);
  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(portsFolder(), "/own/ports");

  unsetenv("PORTTOOL_PORTS");
  EXPECT_EQ(portsFolder(), "/xdg/porttool/ports");

  setenv("PORTTOOL_PORTS", "", 1);  // set but empty counts as unset
  EXPECT_EQ(portsFolder(), "/xdg/porttool/ports");

  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(portsFolder(), "/home/someone/.config/porttool/ports");

  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(portsFolder(), "/home/someone/.config/porttool/ports");

  setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  EXPECT_EQ(portsFolder(), "/home/someone/.config/porttool/ports");
}

TEST_F(PortName, EntriesOfTheFallbackFolders) {
  // Without this, the fixture's own folder would win over both fallbacks.
  unsetenv("PORTTOOL_PORTS");
  fs::create_directories(folder_ + "/xdg/porttool/ports");
  // COMX and COMY have no digits, so no rule maps them and a path can come from an entry alone.
  fs::create_symlink("/dev/null", folder_ + "/xdg/porttool/ports/COMX");
  fs::create_directories(folder_ + "/home/.config/porttool/ports");
  fs::create_symlink("/dev/null", folder_ + "/home/.config/porttool/ports/COMY");
  setenv("HOME", (folder_ + "/home").c_str(), 1);

  setenv("XDG_CONFIG_HOME", (folder_ + "/xdg").c_str(), 1);
  EXPECT_EQ(devicePathFor("COMX"), folder_ + "/xdg/porttool/ports/COMX");
  // HOME's folder does hold COMY, but the folders are not searched in turn: the first one that
  // applies is the only one used.
  EXPECT_EQ(devicePathFor("COMY"), std::nullopt);

  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(devicePathFor("COMX"), std::nullopt);
  EXPECT_EQ(devicePathFor("COMY"), folder_ + "/home/.config/porttool/ports/COMY");
}

}  // namespace
}  // namespace porttool::port
