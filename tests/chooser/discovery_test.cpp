/*
 * Runs discoverPorts over a scratch copy of /dev, sys and a ports folder, and checks which
 * candidates come back, in what order and how each is reached. The discovery tests first lay out
 * nodes, by-id links and ports entries, then compare one-line summaries, then look at single
 * fields the summary leaves out. Each of them builds its own FakeDev and hands over its roots, so
 * no state passes from one to the next. The remaining tests touch no folder: they check the text
 * made from a by-id name and from a whole candidate.
 */
#include "chooser/discovery.h"
#include "fake_dev.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace porttool::chooser {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FakeDev;

// "COMUSB0 USB0 short usb-X" and the like: name, argument, how it is reached, by-id name.
std::string summary(const Candidate& c) {
  // Indexed by the numeric value of Reach, so the words must stand in the order of its
  // enumerators, one for each; a value past the fourth would read beyond the array.
  static const char* const kReach[] = {"ports", "short", "link", "remote"};
  std::string s = c.portName + " " + c.argument + " " + kReach[static_cast<int>(c.reach)];
  // Without a by-id name nothing is added, not even a space, so the expected text ends at the
  // reach word, as in "COM3 3 short".
  if (!c.byId.empty()) s += " " + c.byId;
  return s;
}

std::vector<std::string> summaries(const std::vector<Candidate>& found) {
  std::vector<std::string> out;
  for (const Candidate& c : found) out.push_back(summary(c));
  return out;
}

// Suffixes are ordered as numbers, so USB2 comes before USB10, with the USB nodes ahead of ACM and
// the on-board ports last.
TEST(Discovery, SerialNodesInOrderWithTheirByIdNames) {
  FakeDev fake;
  auto& usb0 = fake.node("ttyUSB0");
  fake.node("ttyUSB10");
  fake.node("ttyUSB2");
  fake.node("ttyACM0");
  // On-board ports count from one under their COM name: ttyS0 is COM1. ttyS2 stays COM3 although
  // ttyS1 is left out, because the number comes from the node and not from the place in the list.
  fake.node("ttyS0");
  fake.uartType("ttyS0", 4);
  fake.node("ttyS1");
  fake.uartType("ttyS1", 0);  // a placeholder without a UART
  fake.node("ttyS2");         // nothing in sys: shown
  fake.node("tty5");          // a virtual console, no serial port
  fake.node("ttyUSBx");
  fake.node("console");
  fake.file(fake.dev() / "ttyUSB9");  // not a character device
  fake.byId("usb-FTDI_FT232R_USB_UART_A10KX3LT-if00-port0", "../../ttyUSB0");

  const auto found = discoverPorts(fake.roots());
  EXPECT_THAT(summaries(found),
              ElementsAre("COMUSB0 USB0 short usb-FTDI_FT232R_USB_UART_A10KX3LT-if00-port0",
                          "COMUSB2 USB2 short", "COMUSB10 USB10 short", "COMACM0 ACM0 short",
                          "COM1 1 short", "COM3 3 short"));
  EXPECT_EQ(found[0].device, (fake.dev() / "ttyUSB0").string());
  // The fake node is itself a link, so the resolved path is the pseudo-terminal's, while device
  // above keeps the name under dev.
  EXPECT_EQ(found[0].node, fs::canonical(usb0.slavePath()).string());
}

// An entry in the ports folder replaces the short name of the device it leads to: neither COMUSB0
// nor COMACM0 is listed again. COM7 before COM12 also shows the order by number, since as text
// "COM12" would come first.
TEST(Discovery, PortsFolderNamesComeFirstAndNameADeviceOnce) {
  FakeDev fake;
  fake.node("ttyUSB0");
  fake.node("ttyACM0");
  fake.byId("usb-FTDI_X-if00-port0", "../../ttyUSB0");
  // The user's names: one through the stable by-id name, one straight at a node.
  fake.port("COM7", (fake.dev() / "serial" / "by-id" / "usb-FTDI_X-if00-port0").string());
  fake.port("COM12", (fake.dev() / "ttyACM0").string());
  fake.port("COM9", (fake.root() / "unplugged").string());  // dangling: not present
  fake.port("COM", (fake.dev() / "ttyACM0").string());      // no suffix to give
  fake.port("notes", (fake.dev() / "ttyACM0").string());    // not a port name
  fake.file(fake.ports() / "COM8");                         // not a device

  const auto found = discoverPorts(fake.roots());
  EXPECT_THAT(summaries(found),
              ElementsAre("COM7 7 ports usb-FTDI_X-if00-port0", "COM12 12 ports"));
  // The path to open is the user's entry, not the node behind it.
  EXPECT_EQ(found[0].device, (fake.ports() / "COM7").string());
}

TEST(Discovery, RemoteEntriesAreListedWithTheirUrls) {
  FakeDev fake;
  fake.node("ttyACM0");
  fake.port("COM12", (fake.dev() / "ttyACM0").string());
  // The link's own text is the URL. No file has that name, so following the link would make it
  // look like a dangling entry.
  fake.port("COM9", "rfc2217://rack3.lab:4001");
  fake.port("COM20", "tcp://notaurl");  // neither a device nor a URL
  {
    // A regular file holding the URL serves as well as a link, and its line end must not become
    // part of the node. The block closes the file, and so flushes it, before discovery reads it.
    std::ofstream file(fake.ports() / "COM10");
    file << "tcp://[::1]:7000\n";
  }
  const auto found = discoverPorts(fake.roots());
  EXPECT_THAT(summaries(found), ElementsAre("COM9 9 remote", "COM10 10 remote", "COM12 12 ports"));
  EXPECT_EQ(found[0].node, "rfc2217://rack3.lab:4001");
  EXPECT_EQ(found[1].node, "tcp://[::1]:7000");
  EXPECT_EQ(candidateLabel(found[0]), "COM9  \u2014  rfc2217://rack3.lab:4001");
}

// These terminals lie outside dev, so their by-id links are the only trace of them and no short
// name can be given. The number given to the first counts as taken for the second: COM5, then
// COM6.
TEST(Discovery, ByIdWithoutAShortNameNeedsALinkUnderAFreeNumber) {
  FakeDev fake;
  auto& odd = fake.newTerminal();
  fake.byId("usb-Odd_Bridge_0001-if00", odd.slavePath());
  auto& other = fake.newTerminal();
  fake.byId("usb-Other_Bridge_0002-if01-port0", other.slavePath());
  // COM1 and COM3 are taken (one by a dangling entry), COM2 and COM4 are on-board ports' names.
  fake.port("COM1", (fake.root() / "gone").string());
  fake.port("COM3", (fake.root() / "gone").string());
  // A plain file is enough to reserve the number: ttyS1 keeps COM2 and ttyS3 keeps COM4 from being
  // given away, though neither is listed.
  fake.file(fake.dev() / "ttyS1");
  fake.file(fake.dev() / "ttyS3");

  const auto found = discoverPorts(fake.roots());
  EXPECT_THAT(summaries(found), ElementsAre("COM5 5 link usb-Odd_Bridge_0001-if00",
                                            "COM6 6 link usb-Other_Bridge_0002-if01-port0"));
  // The link goes to the stable name, so the adapter is found again after a re-plug.
  EXPECT_EQ(found[0].linkTarget,
            (fake.dev() / "serial" / "by-id" / "usb-Odd_Bridge_0001-if00").string());
  // The path the link will have; nothing exists there until makePortLink is called.
  EXPECT_EQ(found[0].device, (fake.ports() / "COM5").string());
  EXPECT_EQ(found[0].node, fs::canonical(odd.slavePath()).string());
}

TEST(Discovery, ShortNameHiddenByAPortsFolderEntryNeedsALink) {
  FakeDev fake;
  fake.node("ttyS0");
  fake.node("ttyUSB0");
  fake.byId("usb-Prolific_PL2303-if00-port0", "../../ttyUSB0");
  // "porttool 1" and "porttool USB0" would open these entries, not the nodes.
  auto& elsewhere = fake.newTerminal();
  fake.port("COM1", elsewhere.slavePath());
  // Dangling, so not listed itself, yet it still hides the short name of ttyUSB0.
  fake.port("COMUSB0", (fake.root() / "gone").string());

  const auto found = discoverPorts(fake.roots());
  EXPECT_THAT(
      summaries(found),
      ElementsAre("COM1 1 ports", "COM2 2 link usb-Prolific_PL2303-if00-port0", "COM3 3 link"));
  EXPECT_EQ(found[1].linkTarget,
            (fake.dev() / "serial" / "by-id" / "usb-Prolific_PL2303-if00-port0").string());
  // With no by-id name to point at, the link goes to the node's path under dev.
  EXPECT_EQ(found[2].linkTarget, (fake.dev() / "ttyS0").string());
}

TEST(Discovery, NothingThere) {
  FakeDev fake;
  EXPECT_TRUE(discoverPorts(fake.roots()).empty());
  // A missing folder and empty root names give an empty list, not an exception.
  EXPECT_TRUE(discoverPorts({(fake.root() / "none").string(), "", ""}).empty());
}

TEST(Discovery, LeadingZerosAreNoOnBoardNumber) {
  FakeDev fake;
  fake.node("ttyS01");
  fake.node("ttyUSB01");
  // COM2 would open ttyS1, not ttyS01; ttyUSB01 is reached as COMUSB01 all the same.
  EXPECT_THAT(summaries(discoverPorts(fake.roots())), ElementsAre("COMUSB01 USB01 short"));
}

struct NameCase {
  std::string byId;
  std::string readable;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.byId;
}

class ReadableName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReadableName, AsAPersonReadsIt) {
  EXPECT_EQ(readableDeviceName(GetParam().byId), GetParam().readable);
}

// The leading bus word and the "-if00" and "-port0" endings go, and a run of underscores becomes
// one space. Only the first bus word is dropped: the "-usb-" inside the pci name stays. "usb-" is
// kept whole, as nothing would be left of it.
INSTANTIATE_TEST_SUITE_P(
    Names, ReadableName,
    ::testing::Values(NameCase{"usb-FTDI_FT232R_USB_UART_A10KX3LT-if00-port0",
                               "FTDI FT232R USB UART A10KX3LT"},
                      NameCase{"usb-Arduino__www.arduino.cc__0043_95735353032351F0A1E1-if00",
                               "Arduino www.arduino.cc 0043 95735353032351F0A1E1"},
                      NameCase{"usb-1a86_USB_Serial-if00-port0", "1a86 USB Serial"},
                      NameCase{"pci-0000:00:14.0-usb-0:2:1.0-port0", "0000:00:14.0-usb-0:2:1.0"},
                      NameCase{"plain", "plain"}, NameCase{"usb-", "usb-"}));

TEST(CandidateLabel, NamesThePortTheDeviceAndANewLink) {
  EXPECT_EQ(candidateLabel({"COMUSB0", "USB0", "/dev/ttyUSB0", "/dev/ttyUSB0",
                            "usb-FTDI_X-if00-port0", "", Reach::ShortName}),
            "COMUSB0  \u2014  FTDI X  (/dev/ttyUSB0)");
  EXPECT_EQ(candidateLabel({"COM1", "1", "/dev/ttyS0", "/dev/ttyS0", "", "", Reach::ShortName}),
            "COM1  \u2014  /dev/ttyS0");
  // The path in brackets is the node: the device path, /p/COM5, is only the link still to be made.
  EXPECT_EQ(candidateLabel(
                {"COM5", "5", "/p/COM5", "/dev/pts/3", "usb-Odd-if00", "/x", Reach::NeedsLink}),
            "COM5 (new name)  \u2014  Odd  (/dev/pts/3)");
}

}  // namespace
}  // namespace porttool::chooser
