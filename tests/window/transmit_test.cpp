// Sending from the window: the exact bytes on the wire, the recent lists, the "bad digit" boxes.
#include "window/form_fixture.h"

#include "support/bytes.h"
#include "transmit/combo_slots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <atomic>
#include <mutex>
#include <thread>

namespace porttool::testing {
namespace {

using namespace std::chrono_literals;

class TransmitTest : public FormTest {
 protected:
  void SetUp() override { startOnPort(); }

  // The bytes a click put on the wire.
  std::string sent() { return pty.readUntilQuiet(150ms); }

  void typeChar(const QString& text) { form->InpChar->setEditText(text); }
  void typeNum(const QString& text) { form->InpNum->setEditText(text); }
  std::vector<QString> rows(QComboBox* box) {
    std::vector<QString> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i));
    return out;
  }
};

TEST_F(TransmitTest, CharacterLineWithBothSwitches) {
  form->AutoLF->setChecked(true);
  form->AKSbox->setChecked(true);
  typeChar("abc");
  form->SendC->click();
  EXPECT_EQ(hexBytes(sent()), "61 62 63 0D DA");
  EXPECT_EQ(form->InpChar->itemText(0), QStringLiteral("abc"));
  EXPECT_EQ(form->InpChar->count(), 30);
  EXPECT_EQ(form->InpChar->currentText(), QStringLiteral("abc"));  // the edit text keeps the line
}

TEST_F(TransmitTest, CharacterLineFramesForEverySwitchCombination) {
  struct Case {
    bool autoLF, aks;
    const char* bytes;
  };
  for (Case c : {Case{false, false, "61 62 63"}, Case{true, false, "61 62 63 0D"},
                 Case{false, true, "61 62 63 DA"}, Case{true, true, "61 62 63 0D DA"}}) {
    form->AutoLF->setChecked(c.autoLF);
    form->AKSbox->setChecked(c.aks);
    typeChar("abc");
    form->SendC->click();
    EXPECT_EQ(hexBytes(sent()), c.bytes);
  }
  // The same line again and again stays one entry.
  EXPECT_EQ(form->InpChar->itemText(0), QStringLiteral("abc"));
  EXPECT_TRUE(form->InpChar->itemText(1).isEmpty());
}

TEST_F(TransmitTest, CharactersGoOutInTheCodePage) {
  typeChar(QStringLiteral("А я€"));  // Cyrillic capital A, space, small ya, euro sign
  form->SendC->click();
  EXPECT_EQ(hexBytes(sent()), "C0 20 FF 88");
  typeChar(QStringLiteral("a✓b"));  // no check mark in 1251
  form->SendC->click();
  EXPECT_EQ(hexBytes(sent()), "61 3F 62");
}

TEST_F(TransmitTest, NumberLineExample) {
  form->AKSbox->setChecked(true);
  typeNum("$55 1 2");
  form->SendN->click();
  EXPECT_EQ(hexBytes(sent()), "55 01 02 A8");
  EXPECT_EQ(form->InpNum->itemText(0), QStringLiteral("$55 1 2"));
  EXPECT_EQ(form->InpNum->currentIndex(), 0);
  EXPECT_EQ(form->InpNum->currentText(), QStringLiteral("$55 1 2"));
  EXPECT_TRUE(watcher.boxes().empty());
}

TEST_F(TransmitTest, AutoLFDoesNotApplyToTheNumberLine) {
  form->AutoLF->setChecked(true);
  typeNum("1 2");
  form->SendN->click();
  EXPECT_EQ(hexBytes(sent()), "01 02");
}

TEST_F(TransmitTest, BadTokensShowOneBoxEachInOrderAndTheSendGoesOn) {
  form->AKSbox->setChecked(true);
  typeNum("10,$ff;a FF 7");
  form->SendN->click();
  EXPECT_EQ(hexBytes(sent()), "0A FF 07 F0");
  ASSERT_EQ(watcher.boxes().size(), 2u);
  for (const SeenBox& box : watcher.boxes()) {
    EXPECT_EQ(box.text, QStringLiteral("bad digit"));
    EXPECT_EQ(box.title, QStringLiteral("Porttool"));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttonTexts, QStringList{QStringLiteral("OK")});
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((box.centre - screenCentre).manhattanLength(), 40);
  }
  // The line still enters the list and is selected.
  EXPECT_EQ(form->InpNum->itemText(0), QStringLiteral("10,$ff;a FF 7"));
  EXPECT_EQ(form->InpNum->currentIndex(), 0);
}

TEST_F(TransmitTest, BadDigitBoxComesBeforeTheBytesThatFollowIt) {
  // When the box is up, the bytes in front of the bad token are on the wire and the rest not.
  std::string atBox;
  watcher.beforeDismiss = [&](const SeenBox&) {
    atBox += hexBytes(pty.readUntilQuiet(50ms)) + "|";
  };
  typeNum("1 x 2 FF 3");
  form->SendN->click();
  EXPECT_EQ(atBox, "01 02|");
  EXPECT_EQ(hexBytes(sent()), "03");
}

TEST_F(TransmitTest, SeparatorsOnlySendTheCheckByteAndEnterTheList) {
  form->AKSbox->setChecked(true);
  typeNum(",,,");
  form->SendN->click();
  EXPECT_EQ(hexBytes(sent()), "00");
  EXPECT_EQ(form->InpNum->itemText(0), QStringLiteral(",,,"));
}

TEST_F(TransmitTest, EmptyLinesSendNothingAndLeaveTheListsAlone) {
  form->AutoLF->setChecked(true);
  form->AKSbox->setChecked(true);
  typeNum("7");
  form->SendN->click();
  sent();
  const auto numberRows = rows(form->InpNum);
  const auto charRows = rows(form->InpChar);
  const int numberSelected = form->InpNum->currentIndex();
  const int charSelected = form->InpChar->currentIndex();
  typeChar("");
  typeNum("");
  form->SendC->click();
  form->SendN->click();
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(rows(form->InpNum), numberRows);
  EXPECT_EQ(rows(form->InpChar), charRows);
  EXPECT_EQ(form->InpNum->currentIndex(), numberSelected);
  EXPECT_EQ(form->InpChar->currentIndex(), charSelected);
}

TEST_F(TransmitTest, ListsFillAsLinesAreSent) {
  for (const char* line : {"A", "B", "C", "B"}) {
    typeNum(line);
    form->SendN->click();
    typeChar(line);
    form->SendC->click();
  }
  sent();
  // Number list: B was exchanged with the top entry; character list: B stayed where it was.
  EXPECT_EQ(rows(form->InpNum)[0], "B");
  EXPECT_EQ(rows(form->InpNum)[1], "C");
  EXPECT_EQ(rows(form->InpNum)[2], "A");
  EXPECT_EQ(rows(form->InpChar)[0], "C");
  EXPECT_EQ(rows(form->InpChar)[1], "B");
  EXPECT_EQ(rows(form->InpChar)[2], "A");
  EXPECT_EQ(form->InpNum->count(), 20);
  EXPECT_EQ(form->InpChar->count(), 30);
}

TEST_F(TransmitTest, PickingAnEntrySendsItAgain) {
  typeChar("ATZ");
  form->SendC->click();
  typeChar("ATI");
  form->SendC->click();
  sent();
  form->InpChar->setCurrentIndex(1);
  EXPECT_EQ(form->InpChar->currentText(), QStringLiteral("ATZ"));
  form->SendC->click();
  EXPECT_EQ(sent(), "ATZ");
  EXPECT_EQ(rows(form->InpChar)[0], "ATI");
  EXPECT_EQ(rows(form->InpChar)[1], "ATZ");
}

// A device that reads slowly: a byte every so often, as a 9600 bit/s line drains.
class SlowDevice {
 public:
  SlowDevice(PseudoTerminal& pty, std::size_t expected) : pty_(pty), expected_(expected) {
    thread_ = std::thread([this] {
      while (received_.size() < expected_ && !stop_) {
        const std::string got = pty_.read(500, 50ms);
        {
          std::lock_guard lock(mutex_);
          received_ += got;
          count_ = received_.size();
        }
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~SlowDevice() {
    stop_ = true;
    thread_.join();
  }
  std::size_t count() const { return count_; }
  std::string received() {
    thread_.join();
    thread_ = std::thread([] {});
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  PseudoTerminal& pty_;
  std::size_t expected_;
  std::mutex mutex_;
  std::string received_;
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(TransmitTest, ALongSendLeavesTheWindowAnsweringAndTheNextWaitsItsTurn) {
  // 20,000 bytes to a device that takes some 10,000 a second: a send on the window's thread would
  // hold it until the last of them went out.
  std::string line;
  for (int i = 0; i < 20000; ++i) line += static_cast<char>('A' + i % 26);
  SlowDevice device(pty, line.size() + 4);
  typeChar(QString::fromLatin1(line));
  form->SendC->click();
  const std::size_t byTheTimeItReturned = device.count();
  typeNum("1 2 3 4");
  form->SendN->click();
  EXPECT_LT(byTheTimeItReturned, line.size());
  // The lists took both lines at once.
  EXPECT_EQ(form->characterList().slot(0).size(), 20000);
  EXPECT_EQ(form->InpNum->itemText(0), QStringLiteral("1 2 3 4"));
  // Everything went out, in the order the sends were made.
  EXPECT_EQ(device.received(), line + "\x01\x02\x03\x04");
}

TEST_F(TransmitTest, ClosingWhileASendGoesOutDoesNotWaitForIt) {
  // The device reads nothing: most of the line can't go out.
  std::string line(30000, 'x');
  typeChar(QString::fromLatin1(line));
  form->SendC->click();
  form->show();
  form->close();
  form.reset();
  // What had not reached the line was dropped with the rest of the send; nothing more comes.
  const std::string got = pty.readUntilQuiet(300ms);
  EXPECT_LT(got.size(), line.size());
  EXPECT_EQ(got, std::string(got.size(), 'x'));
}

// Start-ups that failed: no port at all, or a port whose speed was refused and which was never
// configured.
class TransmitWithoutPortTest : public FormTest,
                                public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(TransmitWithoutPortTest, SendsWriteNothingButStillUpdateTheLists) {
  start(GetParam());
  ASSERT_FALSE(InRs);
  watcher.clear();
  form->AKSbox->setChecked(true);
  form->InpChar->setEditText("abc");
  form->SendC->click();
  form->InpNum->setEditText("1 FF");
  form->SendN->click();
  EXPECT_EQ(form->InpChar->itemText(0), QStringLiteral("abc"));
  EXPECT_EQ(form->InpNum->itemText(0), QStringLiteral("1 FF"));
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_EQ(watcher.boxes()[0].text, QStringLiteral("bad digit"));
  EXPECT_EQ(pty.readUntilQuiet(100ms), "");
}

INSTANTIATE_TEST_SUITE_P(FailedStartUps, TransmitWithoutPortTest,
                         ::testing::Values(std::vector<std::string>{"9z", "9600"},
                                           std::vector<std::string>{"3", "fast"}),
                         [](const auto& info) {
                           return info.param[0] == "3" ? "SpeedRefused" : "NoPort";
                         });

}  // namespace
}  // namespace porttool::testing
