/*
 * Works the chooser dialog as a user would, on a fake device tree, and checks what it shows, what
 * it starts and what it remembers. A test sets up the FakeDev, then a Chooser on it, adjusts the
 * options and only then calls open, which builds the dialog from them. A small script takes the
 * place of the started program: its argument file shows that a start happened, and a doubled
 * content would show a second one. Devices come and go while the dialog is open, so tests wait for
 * the list to catch up before they check it.
 */
#include "chooser/chooser_dialog.h"
#include "fake_dev.h"
#include "support/files.h"
#include "support/modal_watcher.h"
#include "support/port_path.h"
#include "support/wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace porttool::chooser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using porttool::testing::readFile;
using porttool::testing::waitFor;
using porttool::testing::writeFile;
using testing::FakeDev;
using ::testing::HasSubstr;

// The chooser on a fake /dev, with a stand-in for porttool that appends its arguments, one a
// line, to a file (so a second start would show), and its memory in a scratch config folder.
struct Chooser {
  explicit Chooser(FakeDev& fake) : fake(fake) {
    fs::create_directories(fake.root() / "bin");
    writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> \"$0.args\"\n");
    // The script must be executable, or the dialog could not start it.
    fs::permissions(program, fs::perms::owner_all);
    options.roots = fake.roots();
    options.program = program.string();
    options.memory = {memory.string(), true};
  }
  // Options have to be set before this call. It waits until the window is active, since focus
  // checks and shortcuts depend on that. EXPECT is used because ASSERT cannot return from a
  // function that gives back a value.
  ChooserDialog& open() {
    dialog = std::make_unique<ChooserDialog>(options);
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    return *dialog;
  }
  std::string arguments() const { return readFile(fs::path(program.string() + ".args")); }
  bool started() const { return fs::exists(program.string() + ".args"); }

  // Must stay ahead of the paths below: members are initialised in the order of their declaration,
  // and those paths are built from this reference.
  FakeDev& fake;
  fs::path program = fake.root() / "bin" / "porttool";
  fs::path memory = fake.root() / "config" / "porttool" / "chooser.cfg";
  ChooserDialog::Options options;
  // Declared last and so destroyed first, while the options and the fake tree still exist.
  std::unique_ptr<ChooserDialog> dialog;
};

// A key as the keyboard gives it: to the window, so that shortcuts and mnemonics count.
void press(QWidget& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // A widget has a window handle only once its native window exists, so open has to come first.
  QTest::keyClick(window.windowHandle(), static_cast<Qt::Key>(key), modifiers);
}

TEST(ChooserDialog, PicksAPseudoTerminalByKeyboardAndStartsPorttoolOnIt) {
  FakeDev fake;
  fake.node("ttyUSB0");
  auto& pty = fake.newTerminal();
  // The terminal is reached through a by-id link, and that link's name is what the dialog should
  // remember.
  fake.byId("usb-Test_Adapter_0001-if00-port0", pty.slavePath());
  Chooser chooser(fake);
  ChooserDialog& d = chooser.open();
  ASSERT_EQ(d.devices->count(), 2);
  EXPECT_EQ(d.devices->currentRow(), 0);
  EXPECT_EQ(QApplication::focusWidget(), d.devices);
  EXPECT_EQ(d.speed->currentText(), "9600");

  press(d, Qt::Key_Down);
  EXPECT_EQ(d.devices->currentRow(), 1);
  EXPECT_THAT(d.note->text().toStdString(), HasSubstr("links it into the ports folder as COM1"));
  press(d, Qt::Key_S, Qt::AltModifier);
  ASSERT_TRUE(d.speed->hasFocus());
  // Selects the 9600 already there, so that the digits typed next replace it and are not added to
  // it.
  press(d, Qt::Key_A, Qt::ControlModifier);
  // Qt numbers the digit keys in a row, so '5' becomes Key_0 + 5.
  for (char c : std::string("115200")) press(d, Qt::Key_0 + (c - '0'));
  EXPECT_EQ(d.speed->currentText(), "115200");
  press(d, Qt::Key_Return);

  ASSERT_TRUE(waitFor([&] { return chooser.started(); }));
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_FALSE(d.isVisible());
  // The program gets the port name without its COM, then the speed: COM1 is passed as 1.
  EXPECT_EQ(chooser.arguments(), "1\n115200\n");

  // The name it was given leads the program to the chosen terminal.
  EXPECT_EQ(fs::read_symlink(fake.ports() / "COM1"),
            fake.dev() / "serial" / "by-id" / "usb-Test_Adapter_0001-if00-port0");
  ::setenv("PORTTOOL_PORTS", fake.ports().c_str(), 1);
  const auto path = porttool::testing::devicePathFor("COM1");
  ASSERT_TRUE(path);
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  const int fd = ::open(path->c_str(), O_WRONLY | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "hi", 2), 2);
  ::close(fd);
  // Bytes written through the name COM1 come out at this terminal, which shows that the name leads
  // to the chosen device and not to ttyUSB0.
  EXPECT_EQ(pty.read(2), "hi");

  EXPECT_EQ(loadChoice(chooser.memory.string()),
            (LastChoice{"COM1", "usb-Test_Adapter_0001-if00-port0", "115200"}));
}

TEST(ChooserDialog, OffersTheLastChoiceFirstAndEnterOnTheListStartsOnce) {
  FakeDev fake;
  fake.node("ttyUSB0");
  fake.node("ttyACM0");
  Chooser chooser(fake);
  // Saved before the dialog is built, which then has to start on row 1 and not on its usual first
  // row.
  ASSERT_TRUE(saveChoice(chooser.options.memory, {"COMACM0", "", "57600"}));
  ChooserDialog& d = chooser.open();
  EXPECT_EQ(d.devices->currentRow(), 1);
  EXPECT_EQ(d.speed->itemText(0), "57600");
  EXPECT_EQ(d.speed->currentText(), "57600");

  press(d, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return chooser.started(); }));
  // Leaves time for a second start to show. The script appends, so the two lines would then be
  // there twice.
  QTest::qWait(300);
  EXPECT_EQ(chooser.arguments(), "ACM0\n57600\n");
}

TEST(ChooserDialog, DeviceWeMayNotOpenSaysHowToFixItAndStartsNothing) {
  FakeDev fake;
  fake.node("ttyUSB0");
  Chooser chooser(fake);
  // As root every device opens; the facts of a user outside the group stand in.
  chooser.options.access = [](const std::string& device) {
    AccessFacts f;
    f.allowed = false;
    f.device = device;
    f.group = "dialout";
    f.groupMayUse = true;
    f.user = "ann";
    return f;
  };
  ChooserDialog& d = chooser.open();
  // The command is put together from the facts given above, the group dialout and the user ann.
  EXPECT_THAT(d.note->text().toStdString(), HasSubstr("sudo usermod -aG dialout ann"));

  // A message box can hold up the call that raised it, so the watcher has to be in place before
  // the key is pressed.
  porttool::testing::ModalWatcher watcher;
  press(d, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return !watcher.boxes().empty(); }));
  EXPECT_THAT(watcher.boxes()[0].text.toStdString(), HasSubstr("not one of them"));
  EXPECT_TRUE(d.isVisible());
  // A start would come with a delay, so its absence counts only after a pause.
  QTest::qWait(200);
  EXPECT_FALSE(chooser.started());
}

// What a screen reader gets: the list by its label's name, and the advice both as each
// device's description and as the list's, which follows the device picked. The note itself is
// a Tab stop whose text can be selected and copied from the keyboard.
TEST(ChooserDialog, AdviceReachesScreenReadersAndCopiesFromTheKeyboard) {
  FakeDev fake;
  fake.node("ttyUSB0");
  const std::string barred = fake.node("ttyUSB1").slavePath();
  Chooser chooser(fake);
  chooser.options.access = [&](const std::string& device) {
    AccessFacts f;
    f.device = device;
    // Only the second device is refused, which gives the two rows different advice to tell apart.
    f.allowed = device != barred;
    f.group = "dialout";
    f.groupMayUse = true;
    f.user = "ann";
    return f;
  };
  ChooserDialog& d = chooser.open();
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(d.devices);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  EXPECT_EQ(list->text(QAccessible::Name), "Device");
  ASSERT_EQ(d.devices->count(), 2);
  // Taken before the selection moves, so the loop compares the note and the list's description
  // with texts that do not depend on the row picked.
  const QString advice[] = {d.devices->item(0)->data(Qt::AccessibleDescriptionRole).toString(),
                            d.devices->item(1)->data(Qt::AccessibleDescriptionRole).toString()};
  EXPECT_THAT(advice[0].toStdString(), HasSubstr("Opens COMUSB0"));
  EXPECT_THAT(advice[1].toStdString(), HasSubstr("sudo usermod -aG dialout ann"));
  // Goes to row 1, back to 0 and to 1 again, so the text must follow in both directions. It ends
  // on row 1, whose advice the copy check below expects.
  for (int row : {1, 0, 1}) {
    SCOPED_TRACE(row);
    d.devices->setCurrentRow(row);
    EXPECT_EQ(d.note->text(), advice[row]);
    EXPECT_EQ(list->text(QAccessible::Description), advice[row]);
  }

  d.devices->setFocus();
  press(d, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), d.note);
  // Emptied first, so that text left from earlier cannot pass for the copy.
  QApplication::clipboard()->clear();
  press(d, Qt::Key_A, Qt::ControlModifier);
  press(d, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), advice[1]);
  press(d, Qt::Key_Tab);
  EXPECT_TRUE(d.speed->hasFocus());
}

TEST(ChooserDialog, SpeedThatIsNoNumberIsRefused) {
  FakeDev fake;
  fake.node("ttyUSB0");
  Chooser chooser(fake);
  ChooserDialog& d = chooser.open();
  // Zero consists of digits only and is refused all the same.
  d.speed->setCurrentText("0");
  porttool::testing::ModalWatcher watcher;
  d.openButton->click();
  // The box is dealt with before click returns, so no waiting is needed here.
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_THAT(watcher.boxes()[0].text.toStdString(), HasSubstr("whole number"));
  EXPECT_TRUE(d.isVisible());
  EXPECT_FALSE(chooser.started());
  // The refusal comes before anything is saved, so a bad speed is not remembered.
  EXPECT_FALSE(fs::exists(chooser.memory));
}

TEST(ChooserDialog, ProgramThatCannotStartIsSaid) {
  FakeDev fake;
  fake.node("ttyUSB0");
  Chooser chooser(fake);
  // The folder does not exist, so the start itself fails, although device and speed are in order.
  chooser.options.program = (fake.root() / "missing" / "porttool").string();
  ChooserDialog& d = chooser.open();
  porttool::testing::ModalWatcher watcher;
  d.openButton->click();
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_THAT(watcher.boxes()[0].text.toStdString(), HasSubstr("Cannot start"));
  // The dialog stays open after a failed start, so another attempt remains possible.
  EXPECT_TRUE(d.isVisible());
}

TEST(ChooserDialog, ListFollowsADeviceThatIsPluggedIn) {
  FakeDev fake;
  Chooser chooser(fake);
  ChooserDialog& d = chooser.open();
  EXPECT_EQ(d.devices->count(), 0);
  EXPECT_FALSE(d.openButton->isEnabled());
  EXPECT_THAT(d.note->text().toStdString(), HasSubstr("No serial device found"));

  fake.node("ttyUSB0");
  // The test only adds the node; the dialog has to notice it without being told to refresh.
  ASSERT_TRUE(waitFor([&] { return d.devices->count() == 1; }));
  EXPECT_TRUE(d.openButton->isEnabled());
  EXPECT_EQ(d.devices->currentRow(), 0);

  // Gone, it stays chosen, listed as absent, until it is back.
  fs::remove(fake.dev() / "ttyUSB0");
  ASSERT_TRUE(waitFor([&] { return d.devices->item(0)->text().endsWith("(absent)"); }));
  EXPECT_EQ(d.devices->count(), 1);
  EXPECT_EQ(d.devices->currentRow(), 0);
  EXPECT_FALSE(d.openButton->isEnabled());
  EXPECT_THAT(d.note->text().toStdString(), HasSubstr("COMUSB0 is not there now"));
  fake.node("ttyUSB0");
  ASSERT_TRUE(waitFor([&] { return !d.devices->item(0)->text().endsWith("(absent)"); }));
  EXPECT_EQ(d.devices->count(), 1);
  EXPECT_TRUE(d.openButton->isEnabled());
}

// The virtual device as its own process, in the fake ports folder: SIGUSR1 unplugs it (its entry
// goes), SIGUSR2 plugs it back in (a new terminal under the same name).
class VirtualDevice {
 public:
  // Starts the process and waits until its entry shows up in the ports folder. If either fails,
  // started() gives false, which the tests assert before they go on.
  VirtualDevice(const fs::path& ports, const QString& name) : link_(ports / name.toStdString()) {
    process_.start(QStringLiteral(PORTTOOL_VDEV),
                   {QStringLiteral("--name"), name, QStringLiteral("--folder"),
                    QString::fromStdString(ports.string())});
    started_ = process_.waitForStarted() && waitFor([&] { return present(); });
  }
  // Waits for the process to end after the kill, so that it no longer runs when the test's folder
  // is cleared away.
  ~VirtualDevice() {
    process_.kill();
    process_.waitForFinished();
  }
  bool started() const { return started_; }
  // fs::exists follows links, so a link whose terminal has gone counts as not present.
  bool present() const { return fs::exists(link_); }
  // The signal is only a request and returns at once; the caller has to wait for the list or the
  // entry to change. The same goes for plugIn.
  void unplug() { ::kill(static_cast<pid_t>(process_.processId()), SIGUSR1); }
  void plugIn() { ::kill(static_cast<pid_t>(process_.processId()), SIGUSR2); }

 private:
  fs::path link_;
  QProcess process_;
  bool started_ = false;
};

// Gives empty text when no row is current. That passes a test for a missing "(absent)", so callers
// also check how the text begins.
QString currentText(const ChooserDialog& d) {
  return d.devices->currentItem() ? d.devices->currentItem()->text() : QString();
}

// Callers pass the name with a blank after it, so that "COM4 " does not match a COM40.
bool listed(const ChooserDialog& d, const QString& start) {
  for (int i = 0; i < d.devices->count(); ++i)
    if (d.devices->item(i)->text().startsWith(start)) return true;
  return false;
}

TEST(ChooserDialog, AChosenDeviceThatGoesAndComesBackStaysChosenAndNothingElseOpens) {
  FakeDev fake;
  fake.node("ttyUSB0");
  VirtualDevice vdev(fake.ports(), QStringLiteral("COM4"));
  ASSERT_TRUE(vdev.started());
  Chooser chooser(fake);
  // The saved choice makes COM4 the chosen device from the start, with no key pressed.
  ASSERT_TRUE(saveChoice(chooser.options.memory, {"COM4", "", "9600"}));
  ChooserDialog& d = chooser.open();
  ASSERT_EQ(d.devices->count(), 2);
  ASSERT_TRUE(currentText(d).startsWith("COM4 "));

  vdev.unplug();
  ASSERT_TRUE(waitFor([&] { return currentText(d).endsWith("(absent)"); }));
  EXPECT_TRUE(currentText(d).startsWith("COM4 "));
  // The other device is still there and could be opened, yet the choice must not move to it.
  EXPECT_TRUE(listed(d, "COMUSB0 "));
  EXPECT_FALSE(d.openButton->isEnabled());
  EXPECT_THAT(d.note->text().toStdString(), HasSubstr("COM4 is not there now"));
  // Open, Enter and a double click while it is gone start nothing and say nothing.
  porttool::testing::ModalWatcher watcher;
  EXPECT_FALSE(d.openSelected());
  press(d, Qt::Key_Return);
  // The click goes to the viewport, the inner widget that the item's rectangle is measured in.
  QTest::mouseDClick(d.devices->viewport(), Qt::LeftButton, {},
                     d.devices->visualItemRect(d.devices->currentItem()).center());
  QTest::qWait(300);
  EXPECT_FALSE(chooser.started());
  EXPECT_TRUE(watcher.boxes().empty());
  EXPECT_TRUE(d.isVisible());

  vdev.plugIn();
  // Both must hold: the entry is back in the folder, and the dialog has seen it.
  ASSERT_TRUE(waitFor([&] { return vdev.present() && !currentText(d).endsWith("(absent)"); }));
  EXPECT_TRUE(currentText(d).startsWith("COM4 "));
  // Still two rows: the returned device takes over its absent row and does not add another.
  EXPECT_EQ(d.devices->count(), 2);
  EXPECT_TRUE(d.openButton->isEnabled());
  press(d, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return chooser.started(); }));
  QTest::qWait(300);
  EXPECT_EQ(chooser.arguments(), "4\n9600\n");
  EXPECT_EQ(loadChoice(chooser.memory.string()).portName, "COM4");
}

TEST(ChooserDialog, ADeviceThatGoesWhileAnotherIsChosenLeavesTheChoiceAlone) {
  FakeDev fake;
  fake.node("ttyUSB0");
  VirtualDevice vdev(fake.ports(), QStringLiteral("COM4"));
  ASSERT_TRUE(vdev.started());
  Chooser chooser(fake);
  ChooserDialog& d = chooser.open();
  ASSERT_EQ(d.devices->count(), 2);
  press(d, Qt::Key_Down);
  ASSERT_TRUE(currentText(d).startsWith("COMUSB0 "));

  vdev.unplug();
  // A device that is not chosen leaves the list altogether, with no absent row kept for it.
  ASSERT_TRUE(waitFor([&] { return d.devices->count() == 1; }));
  EXPECT_TRUE(currentText(d).startsWith("COMUSB0 "));
  EXPECT_FALSE(listed(d, "COM4 "));
  vdev.plugIn();
  ASSERT_TRUE(waitFor([&] { return d.devices->count() == 2; }));
  // The choice belongs to the device and not to the row: COMUSB0 moves up to row 0 while COM4 is
  // away and down to row 1 when it returns.
  EXPECT_TRUE(currentText(d).startsWith("COMUSB0 "));
  EXPECT_TRUE(listed(d, "COM4 "));

  // Choosing another device while the chosen one is gone lets the gone one go from the list.
  d.devices->setCurrentRow(0);
  ASSERT_TRUE(currentText(d).startsWith("COM4 "));
  vdev.unplug();
  ASSERT_TRUE(waitFor([&] { return currentText(d).endsWith("(absent)"); }));
  EXPECT_EQ(d.devices->currentRow(), 1);  // a gone device is listed after those present
  press(d, Qt::Key_Up);
  EXPECT_TRUE(currentText(d).startsWith("COMUSB0 "));
  EXPECT_TRUE(d.openButton->isEnabled());
  // Called directly, so the check need not wait for the dialog's own update. COM4 is dropped
  // because the choice no longer rests on it.
  d.refresh();
  EXPECT_EQ(d.devices->count(), 1);
  EXPECT_TRUE(currentText(d).startsWith("COMUSB0 "));
}

}  // namespace
}  // namespace porttool::chooser
