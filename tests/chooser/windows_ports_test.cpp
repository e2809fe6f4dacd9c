// The chooser on Windows: the port list made from the device entries and the registry (a fake
// lister stands in for SetupAPI), its labels, why a port won't open, and the window itself.
#include "chooser/windows_ports.h"
#include "win/port_chooser.h"

#include "support/wine_device.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <string>
#include <vector>

namespace porttool::chooser {
namespace {

class FakeLister : public PortLister {
 public:
  FakeLister(std::vector<WindowsPort> devices, std::vector<std::string> serialComm)
      : devices_(std::move(devices)), serialComm_(std::move(serialComm)) {}
  std::vector<WindowsPort> devices() const override { return devices_; }
  std::vector<std::string> serialComm() const override { return serialComm_; }

  std::vector<WindowsPort> devices_;
  std::vector<std::string> serialComm_;
};

std::vector<std::string> labels(const std::vector<WindowsPort>& ports) {
  std::vector<std::string> out;
  for (const WindowsPort& p : ports) out.push_back(portLabel(p));
  return out;
}

TEST(ChooserWindowsPorts, ListsEveryComPortOnceInNumberOrder) {
  const struct {
    const char* what;
    std::vector<WindowsPort> devices;
    std::vector<std::string> serialComm;
    std::vector<std::string> expected;
  } cases[] = {
      {"nothing", {}, {}, {}},
      {"device entries by number, not by name",
       {{"COM10", "USB Serial Port (COM10)", "FTDI"},
        {"COM3", "Communications Port (COM3)", "(Standard port types)"}},
       {},
       {"COM3 - Communications Port ((Standard port types))", "COM10 - USB Serial Port (FTDI)"}},
      {"the registry adds ports without an entry",
       {{"COM4", "USB-SERIAL CH340 (COM4)", "wch.cn"}},
       {"COM4", "COM7"},
       {"COM4 - USB-SERIAL CH340 (wch.cn)", "COM7"}},
      {"class and interface give the same port twice: the fuller entry stays",
       {{"COM5", "", ""}, {"com5", "Silicon Labs CP210x (COM5)", "Silicon Labs"}},
       {"COM5"},
       {"COM5 - Silicon Labs CP210x"}},
      {"names that are no COM port are left out",
       {{"LPT1", "Printer Port (LPT1)", "x"}, {"COMX", "", ""}, {"", "", ""}},
       {"CNCA0", "COM", "COM2"},
       {"COM2"}},
  };
  for (const auto& c : cases) {
    const FakeLister lister(c.devices, c.serialComm);
    EXPECT_EQ(labels(listPorts(lister)), c.expected) << c.what;
  }
}

TEST(ChooserWindowsPorts, TheProgramIsGivenThePortsNumber) {
  EXPECT_EQ(portArgument({"COM3", "", ""}), "3");
  EXPECT_EQ(portArgument({"COM123", "", ""}), "123");
}

TEST(ChooserWindowsPorts, SaysWhyAPortWontOpen) {
  EXPECT_EQ(openProblem("COM249"),
            "COM249 is not there any more: the adapter may have been unplugged. Plug it in "
            "again, or choose another port.");
  if (!testing::WineDevice::available()) GTEST_SKIP() << testing::WineDevice::unavailableReason();
  testing::WineDevice device;
  device.mapAs("COM248");
  EXPECT_EQ(openProblem("COM248"), "");
  device.mapOther("COM247", "/dev/null");
  EXPECT_EQ(openProblem("COM247"), "COM247 is no serial port: its line settings can't be read.");
}

TEST(ChooserWindowsWindow, StartsTheProgramOnThePickedPortAndSpeed) {
  if (!testing::WineDevice::available()) GTEST_SKIP() << testing::WineDevice::unavailableReason();
  testing::WineDevice device;
  device.mapAs("COM246");
  QString started;
  QStringList given;
  PortChooser::Options options;
  options.lister = std::make_unique<FakeLister>(
      std::vector<WindowsPort>{{"COM246", "USB Serial Port (COM246)", "FTDI"}},
      std::vector<std::string>{"COM245"});
  options.program = QStringLiteral("C:/Porttool/porttool.exe");
  options.start = [&](const QString& program, const QStringList& arguments) {
    started = program;
    given = arguments;
    return true;
  };
  PortChooser chooser(std::move(options));
  ASSERT_EQ(chooser.ports->count(), 2);
  EXPECT_EQ(chooser.ports->item(0)->text().toStdString(), "COM245");
  EXPECT_EQ(chooser.ports->item(1)->text().toStdString(), "COM246 - USB Serial Port (FTDI)");
  chooser.ports->setCurrentRow(1);
  chooser.speed->setCurrentText(QStringLiteral("115200"));
  chooser.openSelected();
  EXPECT_EQ(started, QStringLiteral("C:/Porttool/porttool.exe"));
  EXPECT_EQ(given, (QStringList{QStringLiteral("246"), QStringLiteral("115200")}));
  EXPECT_EQ(chooser.result(), QDialog::Accepted);
}

TEST(ChooserWindowsWindow, AnEmptyListSaysSo) {
  PortChooser::Options options;
  options.lister =
      std::make_unique<FakeLister>(std::vector<WindowsPort>{}, std::vector<std::string>{});
  PortChooser chooser(std::move(options));
  EXPECT_EQ(chooser.ports->count(), 0);
  EXPECT_FALSE(chooser.openButton->isEnabled());
  EXPECT_TRUE(chooser.note->text().startsWith(QStringLiteral("No serial port found.")));
}

}  // namespace
}  // namespace porttool::chooser
