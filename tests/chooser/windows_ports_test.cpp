// The chooser on Windows: the port list made from the device entries and the registry (a fake
// lister stands in for SetupAPI), its labels, why a port won't open, and the window itself.
#include "chooser/windows_ports.h"
#include "chooser/win/port_chooser.h"

#include "support/files.h"
#include "support/modal_watcher.h"
#include "support/port_broadcast.h"
#include "support/wait.h"
#include "support/wine_device.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <chrono>
#include <string>
#include <vector>

namespace porttool::chooser {
namespace {

using namespace std::chrono_literals;
using porttool::testing::waitFor;

// Hands out whatever its two lists hold at the moment of the call. They are public so that a test
// can change them while a window owns the lister, which is how ports come and go here.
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

// The device entries and the registry names are merged into one list ordered by number, so COM3
// precedes COM10. A label drops the "(COM10)" that the description repeats and puts the maker in
// brackets; a maker with brackets of its own, "(Standard port types)", ends up with two pairs. A
// port known from the registry alone shows just its name. Names are matched without regard to
// case: "COM5" and "com5" make one row, with the description of the second.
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

// The first check needs no device and runs everywhere. The skip after it ends the test where
// Wine's devices can't be mapped.
TEST(ChooserWindowsPorts, SaysWhyAPortWontOpen) {
  EXPECT_EQ(openProblem("COM249"),
            "COM249 is not there any more: the adapter may have been unplugged. Plug it in "
            "again, or choose another port.");
  if (!testing::WineDevice::available()) GTEST_SKIP() << testing::WineDevice::unavailableReason();
  testing::WineDevice device;
  device.mapAs("COM248");
  // An empty text means the port can be opened.
  EXPECT_EQ(openProblem("COM248"), "");
  device.mapOther("COM247", "/dev/null");
  EXPECT_EQ(openProblem("COM247"), "COM247 is no serial port: its line settings can't be read.");
}

TEST(ChooserWindowsWindow, StartsTheProgramOnThePickedPortAndSpeed) {
  if (!testing::WineDevice::available()) GTEST_SKIP() << testing::WineDevice::unavailableReason();
  testing::WineDevice device;
  // The port has to exist, because openSelected tries it before it starts anything.
  device.mapAs("COM246");
  QString started;
  QStringList given;
  PortChooser::Options options;
  options.lister = std::make_unique<FakeLister>(
      std::vector<WindowsPort>{{"COM246", "USB Serial Port (COM246)", "FTDI"}},
      std::vector<std::string>{"COM245"});
  options.program = QStringLiteral("C:/Porttool/porttool.exe");
  // Stands in for starting the program and reports success, which lets the window close as
  // accepted. It writes to the locals above by reference, so they are declared before the chooser
  // and outlive it.
  options.start = [&](const QString& program, const QStringList& arguments) {
    started = program;
    given = arguments;
    return true;
  };
  // The options own the lister through a unique_ptr, so they can be moved but not copied.
  PortChooser chooser(std::move(options));
  // One row from the device entries and one from the registry; COM245 comes first by its number,
  // although it has no description.
  ASSERT_EQ(chooser.ports->count(), 2);
  EXPECT_EQ(chooser.ports->item(0)->text().toStdString(), "COM245");
  EXPECT_EQ(chooser.ports->item(1)->text().toStdString(), "COM246 - USB Serial Port (FTDI)");
  chooser.ports->setCurrentRow(1);
  chooser.speed->setCurrentText(QStringLiteral("115200"));
  chooser.openSelected();
  EXPECT_EQ(started, QStringLiteral("C:/Porttool/porttool.exe"));
  // The program gets the bare number, "246", not the port's name, with the speed after it.
  EXPECT_EQ(given, (QStringList{QStringLiteral("246"), QStringLiteral("115200")}));
  EXPECT_EQ(chooser.result(), QDialog::Accepted);
}

TEST(ChooserWindowsWindow, AnEmptyListSaysSo) {
  PortChooser::Options options;
  options.lister =
      std::make_unique<FakeLister>(std::vector<WindowsPort>{}, std::vector<std::string>{});
  PortChooser chooser(std::move(options));
  EXPECT_EQ(chooser.ports->count(), 0);
  // With no row to pick there is nothing to open, so the button is off and the note gives the
  // reason.
  EXPECT_FALSE(chooser.openButton->isEnabled());
  EXPECT_TRUE(chooser.note->text().startsWith(QStringLiteral("No serial port found.")));
}

// The window as the tests drive it: ports from a list the test changes, the start seen instead of
// made.
struct ChooserUnderTest {
  // By default there is no memory file, and an interval of 0 means the window doesn't look for
  // changes by itself; a test that wants that passes the milliseconds.
  explicit ChooserUnderTest(std::vector<WindowsPort> devices, std::string memory = {},
                            int lookEveryMs = 0) {
    auto owned = std::make_unique<FakeLister>(std::move(devices), std::vector<std::string>{});
    // Taken before the move: afterwards the chooser owns the lister, and this pointer is the
    // test's way to change the ports. It is good for as long as the chooser lives.
    lister = owned.get();
    PortChooser::Options options;
    options.lister = std::move(owned);
    options.program = QStringLiteral("C:/Porttool/porttool.exe");
    options.memory.path = std::move(memory);
    options.lookEveryMs = lookEveryMs;
    // Holds this object's address, so the object must stay where it was made; a moved one would
    // leave the callback writing to the old place.
    options.start = [this](const QString&, const QStringList& arguments) {
      given = arguments;
      return true;
    };
    chooser = std::make_unique<PortChooser>(std::move(options));
  }

  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (int i = 0; i < chooser->ports->count(); ++i)
      out.push_back(chooser->ports->item(i)->text().toStdString());
    return out;
  }

  FakeLister* lister = nullptr;
  QStringList given;
  // Declared last and so destroyed first, while the members its callback uses are still there.
  std::unique_ptr<PortChooser> chooser;
};

// Two windows in turn share one memory file: what the first opens, the second must offer. Only
// COM244 is mapped to a device, since it is the only port that gets opened.
TEST(ChooserWindowsWindow, OffersThePortAndSpeedOpenedLast) {
  if (!testing::WineDevice::available()) GTEST_SKIP() << testing::WineDevice::unavailableReason();
  testing::WineDevice device;
  device.mapAs("COM244");
  testing::TempFolder folder;
  const std::string memory = (folder / "porttool-chooser.cfg").string();
  const std::vector<WindowsPort> devices{{"COM3", "", ""}, {"COM244", "USB Serial Port", "FTDI"}};
  {
    ChooserUnderTest first(devices, memory);
    // The memory file doesn't exist yet, so the first row and 9600 are the defaults.
    EXPECT_EQ(first.chooser->ports->currentRow(), 0);
    EXPECT_EQ(first.chooser->speed->currentText(), QStringLiteral("9600"));
    first.chooser->ports->setCurrentRow(1);
    // The spaces around the number must be gone both from the argument and from the speed
    // remembered.
    first.chooser->speed->setCurrentText(QStringLiteral(" 250000 "));
    first.chooser->openSelected();
    EXPECT_EQ(first.given, (QStringList{QStringLiteral("244"), QStringLiteral("250000")}));
  }
  ChooserUnderTest next(devices, memory);
  // The remembered port wins over the first row.
  EXPECT_EQ(next.chooser->ports->currentRow(), 1);
  EXPECT_EQ(next.chooser->speed->currentText(), QStringLiteral("250000"));
  // The speed given last heads the list of speeds, the usual ones after it.
  EXPECT_EQ(next.chooser->speed->itemText(0), QStringLiteral("250000"));
  EXPECT_EQ(next.chooser->speed->itemText(1), QStringLiteral("300"));
  // A port opened last that is not there now: the first one is offered.
  ChooserUnderTest without({{"COM3", "", ""}, {"COM5", "", ""}}, memory);
  // COM244 is remembered but not listed, so the choice falls back to row 0 instead of leaving no
  // row picked.
  EXPECT_EQ(without.chooser->ports->currentRow(), 0);
}

// What Windows tells of ports reaches the list with no look of the window's own.
TEST(ChooserWindowsWindow, FollowsPortsWindowsTellsOf) {
  ChooserUnderTest c({{"COM3", "", ""}});
  c.chooser->ports->setCurrentRow(0);
  // The list changes before the message is sent, because the message only prompts the window to
  // ask the lister again.
  c.lister->devices_.push_back({"COM8", "USB Serial Port (COM8)", "FTDI"});
  testing::tellOfDeviceChange(DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, "COM8");
  // The list may be refreshed some time after the message, so the test waits for the row count, up
  // to five seconds, before comparing the rows.
  EXPECT_TRUE(waitFor([&] { return c.rows().size() == 2; }, 5s));
  EXPECT_EQ(c.rows(), (std::vector<std::string>{"COM3", "COM8 - USB Serial Port (FTDI)"}));
  // Refilling the list must not lose the user's choice: COM3 is still picked after COM8 has joined
  // it.
  EXPECT_EQ(c.chooser->ports->currentRow(), 0);
  c.lister->devices_.erase(c.lister->devices_.begin());
  testing::tellOfDeviceChange(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT, "COM3");
  EXPECT_TRUE(waitFor([&] { return c.rows().size() == 1; }, 5s));
  EXPECT_EQ(c.rows(), (std::vector<std::string>{"COM8 - USB Serial Port (FTDI)"}));
}

// Drivers that tell nothing (Wine's ports among them): the window's own look finds the change.
TEST(ChooserWindowsWindow, FollowsPortsNobodyTellsOf) {
  // Starts with no ports and looks every 100 ms; no device message is sent in this test, so only
  // that look can find the new port.
  ChooserUnderTest c({}, {}, 100);
  EXPECT_FALSE(c.chooser->openButton->isEnabled());
  // Added to the registry names and not to the device entries, so the row is the bare name.
  c.lister->serialComm_.push_back("COM12");
  EXPECT_TRUE(waitFor([&] { return c.rows().size() == 1; }, 5s));
  EXPECT_EQ(c.rows(), (std::vector<std::string>{"COM12"}));
  // The button and the note must follow the list: once a port is there, opening is possible and
  // the message about none is gone.
  EXPECT_TRUE(c.chooser->openButton->isEnabled());
  EXPECT_TRUE(c.chooser->note->text().isEmpty());
}

// Why a port can't be opened, in a box of the window's own, before anything is started; the
// window stays. What Wine can show: a port that has gone, one that is no serial port, one
// refused with "access denied" (what Windows says of a port in use, and of one barred).
TEST(ChooserWindowsWindow, SaysWhyAPortCantBeOpenedBeforeStartingAnything) {
  if (!testing::WineDevice::available()) GTEST_SKIP() << testing::WineDevice::unavailableReason();
  testing::WineDevice device;
  device.mapOther("COM243", "/dev/null");
  // A folder is what Wine refuses as Windows refuses a port in use: access denied.
  device.mapOther("COM242", "/tmp");
  // The last case has both a bad port and an empty speed, and the box speaks of the speed: that is
  // checked before the port is tried.
  const struct {
    const char* port;
    const char* speed;
    const char* says;
  } cases[] = {
      {"COM241", "9600",
       "COM241 is not there any more: the adapter may have been unplugged. Plug it in again, or "
       "choose another port."},
      {"COM243", "9600", "COM243 is no serial port: its line settings can't be read."},
      {"COM242", "9600",
       "COM242 is in use by another program, or access denied. Close the other program (a "
       "terminal, a modem or sync tool) and try again."},
      {"COM243", "", "The speed must be a whole number of bits per second, from 1 to 2147483647."},
  };
  for (const auto& c : cases) {
    // A new window for each case, so no arguments from an earlier one can be left in given.
    ChooserUnderTest window({{c.port, "", ""}});
    // Shown first, or the check below that the window stays visible would fail whatever
    // openSelected did.
    window.chooser->show();
    window.chooser->speed->setCurrentText(QString::fromLatin1(c.speed));
    // Has to exist before openSelected: the box is modal and comes up during that call.
    testing::ModalWatcher watcher;
    window.chooser->openSelected();
    // An assertion that ends the test, since the lines below read the first box and there must be
    // one.
    ASSERT_EQ(watcher.boxes().size(), 1u) << c.port;
    EXPECT_EQ(watcher.boxes()[0].text.toStdString(), c.says);
    EXPECT_EQ(watcher.boxes()[0].title, window.chooser->windowTitle());
    EXPECT_EQ(watcher.boxes()[0].icon, QMessageBox::Warning);
    // No arguments were received, so the start function was never called.
    EXPECT_TRUE(window.given.isEmpty()) << c.port;
    EXPECT_TRUE(window.chooser->isVisible()) << c.port;
  }
}

}  // namespace
}  // namespace porttool::chooser
