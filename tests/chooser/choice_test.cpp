/*
 * Covers what the chooser remembers between runs and how that memory shapes the next start. A
 * choice goes through text and file and must come back equal, with damaged or absent input giving
 * empty fields instead of an error. The remembered speed then leads the list of speeds, and the
 * remembered device decides which row is selected first.
 */
#include "chooser/choice.h"
#include "fake_dev.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

namespace porttool::chooser {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FakeDev;

TEST(LastChoice, WrittenAndReadBack) {
  const LastChoice choice{"COM7", "usb-FTDI_X-if00-port0", "115200"};
  EXPECT_EQ(formatChoice(choice), "port=COM7\nby-id=usb-FTDI_X-if00-port0\nspeed=115200\n");
  EXPECT_EQ(parseChoice(formatChoice(choice)), choice);
}

TEST(LastChoice, JunkIsIgnored) {
  // Each line fails in its own way: no equals sign, a speed that is no number, an unknown key, an
  // empty key. Only the port survives, without its carriage return.
  EXPECT_EQ(parseChoice("junk\nspeed=fast\nport=COM3\r\nother=1\n=x"),
            (LastChoice{"COM3", "", ""}));
  EXPECT_EQ(parseChoice(""), LastChoice{});
}

TEST(LastChoice, SavedPerUserMakingTheFolder) {
  FakeDev scratch;
  const fs::path path = scratch.root() / "config" / "porttool" / "chooser.cfg";
  const LastChoice choice{"COMUSB0", "", "9600"};
  // The flag set to true asks for missing folders to be made, and the test makes neither config
  // nor porttool itself.
  ASSERT_TRUE(saveChoice({path.string(), true}, choice));
  EXPECT_EQ(loadChoice(path.string()), choice);
  struct stat st {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(LastChoice, NoFileNoChoice) {
  FakeDev scratch;
  EXPECT_EQ(loadChoice((scratch.root() / "none.cfg").string()), LastChoice{});
  EXPECT_EQ(loadChoice(""), LastChoice{});
  // Beside the executable, a missing folder is not made.
  EXPECT_FALSE(saveChoice({(scratch.root() / "gone" / "x.cfg").string(), false}, {}));
  EXPECT_FALSE(fs::exists(scratch.root() / "gone"));
}

TEST(SpeedChoices, LastFirstThenTheUsualRates) {
  const auto none = speedChoices("");
  EXPECT_EQ(none.front(), "300");
  // 9600 and 19200 sit at positions 4 and 5, so four entries, beginning with 300, come before
  // them.
  EXPECT_THAT(std::vector<std::string>(none.begin() + 4, none.begin() + 6),
              ElementsAre("9600", "19200"));
  const auto usual = speedChoices("115200");
  EXPECT_EQ(usual.front(), "115200");
  EXPECT_EQ(std::count(usual.begin(), usual.end(), "115200"), 1);
  // A usual rate is moved to the front, not repeated, so the length stays the same; 250000 below
  // is not in the list and makes it one longer.
  EXPECT_EQ(usual.size(), none.size());
  const auto odd = speedChoices("250000");
  EXPECT_EQ(odd.front(), "250000");
  EXPECT_EQ(odd.size(), none.size() + 1);
}

struct SpeedCase {
  std::string typed;
  std::optional<std::string> speed;
};

void PrintTo(const SpeedCase& c, std::ostream* os) {
  *os << "'" << c.typed << "'";
}

class SpeedEntry : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SpeedEntry, DecimalFromOneUp) {
  EXPECT_EQ(parseSpeed(GetParam().typed), GetParam().speed);
}

// 2147483647 is the largest signed 32-bit value and the last one accepted. Outer blanks and
// leading zeros are dropped, so 007 gives 7, but a blank inside the number, a sign or a
// hexadecimal prefix refuses the whole entry.
INSTANTIATE_TEST_SUITE_P(
    Typed, SpeedEntry,
    ::testing::Values(SpeedCase{"9600", "9600"}, SpeedCase{" 115200 ", "115200"},
                      SpeedCase{"007", "7"}, SpeedCase{"1", "1"},
                      SpeedCase{"2147483647", "2147483647"}, SpeedCase{"2147483648", {}},
                      SpeedCase{"99999999999", {}}, SpeedCase{"0", {}}, SpeedCase{"", {}},
                      SpeedCase{"-1", {}}, SpeedCase{"96 00", {}}, SpeedCase{"0x2580", {}},
                      SpeedCase{"fast", {}}));

TEST(Preselect, LastDeviceByItsStableNameThenByPortName) {
  std::vector<Candidate> list = {
      {"COM1", "1", "", "", "", "", Reach::ShortName},
      {"COM5", "5", "", "", "usb-A", "", Reach::PortsFolder},
      {"COMUSB0", "USB0", "", "", "usb-B", "", Reach::ShortName},
  };
  // The adapter came back as another ttyUSB: its by-id name still finds it.
  EXPECT_EQ(preselectedRow(list, {"COMUSB3", "usb-B", ""}), 2);
  // Without a by-id name the port name decides, and COM5 is row 1. When neither name matches, the
  // first row is taken; an empty list gives -1, which Qt uses for no current row.
  EXPECT_EQ(preselectedRow(list, {"COM5", "", ""}), 1);
  EXPECT_EQ(preselectedRow(list, {"COM9", "usb-Z", ""}), 0);
  EXPECT_EQ(preselectedRow({}, {"COM5", "", ""}), -1);
}

}  // namespace
}  // namespace porttool::chooser
