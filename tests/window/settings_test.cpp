// The settings file from the window's side: what a run leaves behind, what the next run gets back,
// and the modem lines that follow the switches as the file sets them.
#include "window/form_fixture.h"

#include "reception/worker.h"

#include "support/bytes.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "transmit/combo_slots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <thread>

namespace porttool::testing {
namespace {

using namespace std::chrono_literals;
using port::ModemCommand;
using enum port::ModemCommand;

std::string emptyLines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\r\n";
  return out;
}

class SettingsRoundTripTest : public FormTest {
 protected:
  void send(QComboBox* box, QAbstractButton* button, const char* line) {
    box->setEditText(QString::fromUtf8(line));
    button->click();
  }
};

// The switch lines are Hexed, AKSbox, RTSBox and DTRbox. Three number lines and 17 empty ones fill
// the 20 slots, two character lines and 28 empty ones fill the 30, and each list is followed by
// its index: 0 for "$55 1 2", 1 for "ATZ".
const std::string kExampleFile =
    crlfLines({"TRUE", "FALSE", "FALSE", "TRUE", "$55 1 2", "16 32 48", "$AA $01"}) +
    emptyLines(17) + crlfLines({"0", "ATI", "ATZ"}) + emptyLines(28) + crlfLines({"1"});

TEST_F(SettingsRoundTripTest, ARunLeavesTheExampleFileAndTheNextRunGetsItBack) {
  startOnPort();
  form->Hexed->click();
  form->DTRbox->click();
  // Each send puts its line on top of the list, so the lines go out in the reverse of the order
  // the file shows: "$AA $01", sent first, ends in slot 2.
  send(form->InpNum, form->SendN, "$AA $01");
  send(form->InpNum, form->SendN, "16 32 48");
  send(form->InpNum, form->SendN, "$55 1 2");
  send(form->InpChar, form->SendC, "ATZ");
  send(form->InpChar, form->SendC, "ATI");
  form->InpChar->setCurrentIndex(1);  // ATZ picked again from the list
  form->close();

  const std::string file = readFile(settingsFile());
  EXPECT_EQ(file, kExampleFile);
  // Thirteen bytes cover "TRUE" and "FALSE" with their line ends, 6 + 7; the hex form makes a
  // wrong line end visible in a failure.
  EXPECT_EQ(hexBytes(file.substr(0, 13)), "54 52 55 45 0D 0A 46 41 4C 53 45 0D 0A");
  // The first 0D 0A ends the empty last slot, and the index line has a line end of its own.
  EXPECT_EQ(hexBytes(file.substr(file.size() - 5)), "0D 0A 31 0D 0A");

  form.reset();
  // Drops the first run's commands, so the list compared below holds only what the second start
  // sent.
  modem.clear();
  startOnPort();
  EXPECT_TRUE(watcher.boxes().empty());
  EXPECT_TRUE(form->Hexed->isChecked());
  EXPECT_TRUE(InRs->hex());
  EXPECT_FALSE(form->AKSbox->isChecked());
  EXPECT_FALSE(form->RTSBox->isChecked());
  EXPECT_TRUE(form->DTRbox->isChecked());
  EXPECT_EQ(form->InpNum->itemText(0), QStringLiteral("$55 1 2"));
  EXPECT_EQ(form->InpNum->itemText(2), QStringLiteral("$AA $01"));
  EXPECT_EQ(form->InpNum->currentIndex(), 0);
  EXPECT_EQ(form->InpNum->currentText(), QStringLiteral("$55 1 2"));
  EXPECT_EQ(form->InpChar->itemText(0), QStringLiteral("ATI"));
  EXPECT_EQ(form->InpChar->currentIndex(), 1);
  EXPECT_EQ(form->InpChar->currentText(), QStringLiteral("ATZ"));
  // Empty slots count as entries: the lists keep their full size however few lines were sent.
  EXPECT_EQ(form->InpNum->count(), 20);
  EXPECT_EQ(form->InpChar->count(), 30);
  // DTR came on while line 4 was read, then start-up applied both lines once more.
  EXPECT_EQ(modem, (std::vector{SetDtr, ClrRts, SetDtr, ClrRts}));
}

TEST_F(SettingsRoundTripTest, LinesFollowTheSwitchesAsTheFileSetsThem) {
  writeFile(settingsFile(),
            crlfLines({"FALSE", "FALSE", "TRUE", "TRUE"}) + emptyLines(20) + crlfLines({"-1"}));
  startOnPort();
  EXPECT_TRUE(watcher.boxes().empty());
  // RTS on line 3 is applied before line 4 is read, then DTR, then the final pair.
  EXPECT_EQ(modem, (std::vector{ClrDtr, SetRts, SetDtr, SetRts, SetDtr, SetRts}));
}

TEST_F(SettingsRoundTripTest, NoFileAndClosingAtOnceWritesTheDefault) {
  startOnPort();
  // With no file the number list still starts on slot 0, while the character list stays at -1, as
  // the last line written shows.
  EXPECT_EQ(form->InpNum->currentIndex(), 0);
  form->close();
  EXPECT_EQ(readFile(settingsFile()), crlfLines({"FALSE", "FALSE", "FALSE", "FALSE"}) +
                                          emptyLines(20) + crlfLines({"0"}) + emptyLines(30) +
                                          crlfLines({"-1"}));
}

TEST_F(SettingsRoundTripTest, ASelectionLineErrorStopsStartUpAndTheFileIsNeverOverwritten) {
  const std::string file = crlfLines({"TRUE", "TRUE", "FALSE", "FALSE", "kept"}) + emptyLines(19) +
                           crlfLines({"3 "}) + crlfLines({"char"});
  writeFile(settingsFile(), file);
  startOnPort();
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_EQ(watcher.boxes()[0].text, QStringLiteral("'3 ' is not a valid integer value."));
  // What was read before the bad line stays applied; the character list after it is never filled.
  EXPECT_TRUE(form->Hexed->isChecked());
  EXPECT_TRUE(form->AKSbox->isChecked());
  EXPECT_EQ(form->InpNum->itemText(0), QStringLiteral("kept"));
  EXPECT_EQ(form->InpNum->currentIndex(), -1);
  EXPECT_TRUE(form->InpNum->currentText().isEmpty());
  EXPECT_TRUE(form->InpChar->itemText(0).isEmpty());
  EXPECT_TRUE(modem.empty());  // the final ApplyModemLines did not run
  // Gives the window something new to save, so the unchanged file below shows that closing wrote
  // nothing.
  form->InpNum->setEditText("new line");
  form->SendN->click();
  form->close();
  EXPECT_EQ(readFile(settingsFile()), file);
  // The terminal names the file and the line to mend.
  EXPECT_EQ(diagnostics.str(), "porttool: " + settingsFile() +
                                   ": line 25: '3 ' is not a valid integer value; the settings "
                                   "will not be saved until the line is mended\n");
}

TEST_F(SettingsRoundTripTest, TheCharacterListsSelectionLineIsLine56) {
  const std::string file = crlfLines({"TRUE", "TRUE", "FALSE", "FALSE"}) + emptyLines(20) +
                           crlfLines({"0"}) + emptyLines(30) + crlfLines({"x"});
  writeFile(settingsFile(), file);
  startOnPort();
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_EQ(watcher.boxes()[0].text, QStringLiteral("'x' is not a valid integer value."));
  form->close();
  EXPECT_EQ(readFile(settingsFile()), file);
  EXPECT_EQ(diagnostics.str(), "porttool: " + settingsFile() +
                                   ": line 56: 'x' is not a valid integer value; the settings "
                                   "will not be saved until the line is mended\n");
}

TEST_F(SettingsRoundTripTest, ASettingsSaveThatFailsOnCloseSaysWhyOnTheTerminal) {
  namespace fs = std::filesystem;
  startOnPort();
  form->Hexed->click();
  // The folder the file goes into, read-only: no box, as ever, but the terminal hears of it.
  const fs::path beside = folder.path().toStdString();
  // Without write permission on the folder no new file can be created in it, and no settings file
  // exists yet.
  fs::permissions(beside, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  form->close();
  // Restored before the checks, so the scratch folder can be removed even when one of them fails.
  fs::permissions(beside, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(watcher.boxes().empty());
  EXPECT_FALSE(fs::exists(settingsFile()));
  EXPECT_EQ(diagnostics.str(),
            "porttool: the settings were not saved to " + settingsFile() + ": permission denied\n");
}

TEST_F(SettingsRoundTripTest, ASettingsSavePastTheFileSizeLimitSaysWhyOnTheTerminal) {
  startOnPort();
  form->Hexed->click();
  {
    // Ten bytes run out inside the second line: "TRUE" with its line end takes 6, and "FALSE" with
    // its own would reach 13. The block ends the limit right after the close, before anything else
    // is written.
    const FileSizeLimit limit(10);
    form->close();
  }
  EXPECT_TRUE(watcher.boxes().empty());
  // A save cut short must not leave a partial file for the next start to read.
  EXPECT_FALSE(std::filesystem::exists(settingsFile()));
  EXPECT_EQ(diagnostics.str(),
            "porttool: the settings were not saved to " + settingsFile() + ": file too large\n");
}

// A selected slot far too long for the screen: the line shows its start (laying out all of it
// took seconds and gigabytes at start-up), the send takes all of it, and the file keeps it.
TEST_F(SettingsRoundTripTest, AHugeSelectedSlotIsShownShortenedAndGoesOutWhole) {
  std::string huge(300000, 'Z');
  // The literal is split because "e" is a hex digit and would be read as part of the \xC0 escape.
  // The slot is 300000 + 1 + 3 = 300004 bytes, and C0 alone is not valid UTF-8, so it also shows
  // that bytes pass unchanged.
  huge +=
      "\xC0"
      "end";
  const std::string file = crlfLines({"FALSE", "FALSE", "FALSE", "FALSE"}) + emptyLines(20) +
                           crlfLines({"-1", huge}) + emptyLines(29) + crlfLines({"0"});
  writeFile(settingsFile(), file);
  startOnPort();
  EXPECT_TRUE(watcher.boxes().empty());
  EXPECT_EQ(form->InpChar->currentIndex(), 0);
  EXPECT_LT(form->InpChar->lineEdit()->text().size(), transmit::ComboSlots::kShownChars + 40);
  EXPECT_LT(form->InpChar->itemText(0).size(), transmit::ComboSlots::kShownChars + 40);
  // The list behind the box keeps the full line, one character per byte, while the widget holds
  // only the shortened text.
  EXPECT_EQ(form->characterList().editText().size(), static_cast<qsizetype>(huge.size()));

  std::string received;
  // The pseudo-terminal buffers far less than this line, so another thread drains it during the
  // send. It must be joined before `received` is read.
  std::thread device([&] { received = pty.read(huge.size(), 20s); });
  form->SendC->click();
  device.join();
  EXPECT_EQ(received.size(), huge.size());
  // Compared inside EXPECT_TRUE so that a failure doesn't print both 300 KB strings.
  EXPECT_TRUE(received == huge);
  form->close();
  EXPECT_TRUE(readFile(settingsFile()) == file);
}

TEST_F(SettingsRoundTripTest, AStartUpThatNeverReachedTheSettingsWritesNothingOnClose) {
  // With no arguments the port isn't opened; with "fast" it opens but the speed is invalid. Both
  // stop before the settings are read, so saving the window's built-in state could overwrite good
  // settings.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, std::vector<std::string>{"3", "fast"}}) {
    start(args);
    form->Hexed->click();
    form->close();
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
    form.reset();
  }
}

}  // namespace
}  // namespace porttool::testing
