// Start-up from the command line: opening and configuring the port, and every way it can stop.
#include "window/form_fixture.h"

#include "logview/log_view.h"
#include "port/port_stream.h"
#include "support/files.h"
#include "support/other_program.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTest>

#include <termios.h>

namespace porttool::testing {
namespace {

using port::ModemCommand;

// The state a window is in when start-up never reached the settings: all switches off, both lists
// empty with nothing selected, the log as the window starts it.
void expectBuiltInState(const TForm1& form) {
  for (QCheckBox* box :
       {form.Hexed, form.Priem, form.DTRbox, form.RTSBox, form.AKSbox, form.AutoLF})
    EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
  // Empty here still means full length: the lists keep 20 and 30 rows, each with blank text, so
  // the row count is checked along with the texts. A failed ASSERT_EQ returns from this helper
  // only; the test that called it carries on with its next line.
  for (auto [box, n] : {std::pair{form.InpNum, 20}, std::pair{form.InpChar, 30}}) {
    ASSERT_EQ(box->count(), n);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(box->itemText(i).isEmpty());
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_TRUE(box->currentText().isEmpty());
  }
  EXPECT_EQ(form.InBuf->toPlainText(), QStringLiteral("\n"));
}

// Asks through the master side: on Linux a pseudo-terminal's master and slave share one set of
// line settings, so this shows what the program set on its slave. If tcgetattr fails, t stays
// zeroed and the result is B0, which matches neither speed the tests compare with.
speed_t lineSpeed(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return cfgetospeed(&t);
}

using StartupTest = FormTest;

TEST_F(StartupTest, OpensMappedPortAtItsSpeedAndShowsItInTheCaption) {
  startOnPort();
  EXPECT_TRUE(watcher.boxes().empty());
  ASSERT_TRUE(PortStream);
  EXPECT_EQ(PortStream->name(), "COM3");
  EXPECT_EQ(lineSpeed(pty.master()), B9600);
  EXPECT_TRUE(InRs);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Porttool - COM3 9600"));
  // No settings file: only the final ApplyModemLines, both lines, DTR first.
  EXPECT_EQ(modem, (std::vector{ModemCommand::ClrDtr, ModemCommand::ClrRts}));
}

TEST_F(StartupTest, TheWindowClosesWhatItOpenedWhenItGoes) {
  startOnPort();
  ASSERT_TRUE(PortStream);
  form.reset();
  EXPECT_FALSE(PortStream);
  EXPECT_FALSE(InRs);
  EXPECT_EQ(Form1, nullptr);
  // Nothing holds the device any more: another copy may open it.
  EXPECT_NO_THROW(port::PortStream::open("COM3"));
}

TEST_F(StartupTest, SpeedTextsThatAllMean9600) {
  for (const char* speed : {"9600", "+9600", "$2580", "0x2580", "x2580", "X2580", "  9600"}) {
    SCOPED_TRACE(speed);
    start({"3", speed});
    EXPECT_TRUE(watcher.boxes().empty());
    EXPECT_EQ(lineSpeed(pty.master()), B9600);
    form.reset();
  }
}

TEST_F(StartupTest, MinusOneIsHandedToTheDriverUnreported) {
  for (const char* speed : {"-1", "$FFFFFFFF"}) {
    SCOPED_TRACE(speed);
    start({"3", speed});
    EXPECT_TRUE(watcher.boxes().empty());
    EXPECT_TRUE(InRs);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Porttool - COM3 4294967295"));
    form.reset();
  }
}

struct FailureCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* box;  // the error box's text
  // Whether PortStream is still open after the error: true where only the speed was bad, since the
  // port is opened before the speed text is judged.
  bool portOpen;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
  // instead of a dump of the struct's bytes.
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class StartupFailureTest : public FormTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailureTest, ShowsTheErrorAndOpensTheWindowInTheStateReached) {
  const FailureCase& c = GetParam();
  // A settings file that would check every switch: start-up must not get as far as reading it.
  std::string file = "TRUE\r\nTRUE\r\nTRUE\r\nTRUE\r\nnumber\r\n";
  // With "number" in front, these 19 blank lines make up the 20 slots of the number list; the 0
  // after them would select the first slot. Had the file been read, expectBuiltInState would see
  // checked switches, a filled row and a selection.
  for (int i = 0; i < 19; ++i) file += "\r\n";
  file += "0\r\n";
  writeFile(settingsFile(), file);
  termios before{};
  tcgetattr(pty.master(), &before);
  // 1200 serves as a marker: no case asks for it, so finding it again at the end shows that
  // start-up set no speed. The two cfset calls change only the struct; tcsetattr puts it on the
  // line.
  cfsetospeed(&before, B1200);
  cfsetispeed(&before, B1200);
  tcsetattr(pty.master(), TCSANOW, &before);
  pty.write("early");

  start(c.arguments);

  // Exactly one box, even where port and speed are both bad: the first error ends start-up. It
  // must be an ASSERT, as front() on an empty list is undefined.
  ASSERT_EQ(watcher.boxes().size(), 1u);
  const SeenBox& box = watcher.boxes().front();
  EXPECT_EQ(box.text.toStdString(), c.box);
  EXPECT_EQ(box.title, QStringLiteral("Porttool"));
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

  EXPECT_EQ(static_cast<bool>(PortStream), c.portOpen);
  // No receiver exists even in the cases where the port stayed open.
  EXPECT_FALSE(InRs);
  EXPECT_TRUE(modem.empty());  // lines not touched
  expectBuiltInState(*form);
  // The port was never configured: the driver's speed stays as it was.
  EXPECT_EQ(lineSpeed(pty.master()), B1200);
  EXPECT_TRUE(form->isEnabled());
}

// Port errors come with false and speed errors with true. PortBadAndSpeedBad pins the order: only
// the port is reported. The closing full stop is absent when the suffix ends in a minus or a
// blank. The case names become part of the test names, so they must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupFailureTest,
    ::testing::Values(
        FailureCase{"NoArguments", {}, "Cannot open file COM.", false},
        FailureCase{"UnknownPort", {"7x", "9600"}, "Cannot open file COM7x.", false},
        FailureCase{"SuffixEndingInMinus", {"3-", "9600"}, "Cannot open file COM3-", false},
        FailureCase{"SuffixEndingInBlank", {"3 ", "9600"}, "Cannot open file COM3 ", false},
        FailureCase{"PortBadAndSpeedBad", {"9z", "fast"}, "Cannot open file COM9z.", false},
        FailureCase{"MissingSpeed", {"3"}, "'' is not a valid integer value.", true},
        FailureCase{
            "SpeedWithUnit", {"3", "9600bps"}, "'9600bps' is not a valid integer value.", true},
        FailureCase{"SpeedWithTrailingBlank",
                    {"3", "9600 "},
                    "'9600 ' is not a valid integer value.",
                    true},
        FailureCase{"SpeedWithDecimalPoint",
                    {"3", "9600.0"},
                    "'9600.0' is not a valid integer value.",
                    true},
        FailureCase{"SpeedTooLarge",
                    {"3", "4294967295"},
                    "'4294967295' is not a valid integer value.",
                    true}),
    [](const auto& info) { return info.param.name; });

TEST_F(StartupTest, PortHeldByAnotherCopyIsRefused) {
  // Nothing reads this variable, but it must live until the end of the test: a dropped result
  // would close the port again and let start-up succeed.
  auto held = port::PortStream::open("COM3");
  start({"3", "9600"});
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_EQ(watcher.boxes().front().text, QStringLiteral("Cannot open file COM3."));
  EXPECT_FALSE(PortStream);
}

TEST_F(StartupTest, APortThatWouldNotOpenSaysWhyOnStandardError) {
  // The box keeps to its one message; the terminal gets the device and the system's reason.
  auto held = port::PortStream::open("COM3");
  const std::string folder = pty.portsFolder();
  const struct {
    std::vector<std::string> arguments;
    const char* box;
    std::string line;
  } cases[] = {
      {{"7x", "9600"},
       "Cannot open file COM7x.",
       "porttool: COM7x: no such port: no entry of that name in " + folder +
           ", and not a name of the form COM1 (/dev/ttyS0) or COMUSB0 (/dev/ttyUSB0)\n"},
      {{"3", "9600"},
       "Cannot open file COM3.",
       "porttool: COM3 (" + folder +
           "/COM3): in use: another copy of porttool (or another program that locks the port) "
           "has it open\n"},
  };
  // Boxes and diagnostics pile up from one start to the next, so both are emptied before each
  // case; otherwise the second would see two boxes and both lines.
  for (const auto& c : cases) {
    form.reset();
    watcher.clear();
    diagnostics.str("");
    start(c.arguments);
    ASSERT_EQ(watcher.boxes().size(), 1u);
    EXPECT_EQ(watcher.boxes().front().text.toStdString(), c.box);
    EXPECT_EQ(diagnostics.str(), c.line);
  }
}

TEST_F(StartupTest, APortThatAnotherProgramHasOpenIsRefused) {
  // A reader that takes no lock, opened before the program: it would take part of the data.
  OtherProgram reader(pty.slavePath());
  start({"3", "9600"});
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_EQ(watcher.boxes().front().text, QStringLiteral("Cannot open file COM3."));
  EXPECT_FALSE(PortStream);
  // Only this part of the line is compared. The process id ties the match to the reader started
  // here and not to some other sleep on the machine.
  EXPECT_NE(diagnostics.str().find(": in use by another program: sleep (pid " +
                                   std::to_string(reader.pid()) + ")"),
            std::string::npos)
      << diagnostics.str();
}

TEST_F(StartupTest, AStartUpThatOpensSaysNothingOnStandardError) {
  startOnPort();
  EXPECT_EQ(diagnostics.str(), "");
}

TEST_F(StartupTest, BytesSentBeforeStartUpAreDiscarded) {
  pty.write("stale bytes");
  startOnPort();
  pty.write("A");
  // The worker reads the port from the start; what it read shows once reception is on.
  form->Priem->setChecked(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->InBuf->toPlainText().contains("A,"); }, 5000));
  QTest::qWait(100);
  EXPECT_EQ(form->InBuf->toPlainText(), QStringLiteral("A,\n"));
}

}  // namespace
}  // namespace porttool::testing
