// The device comes and goes under the window: the caption says so, the window stays usable,
// sends during the gap write nothing, and the port is taken again when the device is back.
#include "window/form_fixture.h"

#include "logview/log_view.h"
#include "port/port_stream.h"
#include "support/sanitizers.h"
#include "support/wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

namespace porttool::testing {
namespace {

using namespace std::chrono_literals;
using port::ModemCommand;

const QString kConnected = QStringLiteral("Porttool - COM3 115200");
const QString kDisconnected = QStringLiteral("Porttool - COM3 115200 - disconnected");

class ReconnectTest : public FormTest {
 protected:
  // The window, and with it the worker that records into `lines`, goes before `lines` does.
  ~ReconnectTest() override { form.reset(); }

  void SetUp() override {
    // The commands sent when the device is back come from the worker's thread.
    start({"3", "115200"}, {[this](port::NativeHandle, ModemCommand c) {
            std::lock_guard lock(linesMutex);
            lines.push_back(c);
          }});
    takeLines();  // start-up's own
  }
  std::vector<ModemCommand> takeLines() {
    std::lock_guard lock(linesMutex);
    return std::exchange(lines, {});
  }
  QString log() const { return form->InBuf->toPlainText(); }
  QString caption() const { return form->windowTitle(); }

  // The device is pulled; the window shows it.
  void unplug() {
    pty.closeMaster();
    ASSERT_TRUE(waitFor([&] { return caption() == kDisconnected; })) << caption().toStdString();
  }

  // A new device under the same name, as the same adapter plugged in again.
  PseudoTerminal& plugIn() {
    next.linkInto(pty.portsFolder(), "COM3");
    return next;
  }

  PseudoTerminal next;
  std::mutex linesMutex;
  std::vector<ModemCommand> lines;
};

TEST_F(ReconnectTest, GoneAndBackWhileReceivingShowsEveryByteInOrder) {
  form->Hexed->setChecked(true);
  form->Priem->setChecked(true);
  pty.write("\x01\x02");
  ASSERT_TRUE(waitFor([&] { return log() == QStringLiteral("01,02,\n"); }));
  unplug();
  EXPECT_EQ(log(), QStringLiteral("01,02,\n"));

  // What the device says as it comes up is not purged.
  next.write("\x03");
  plugIn();
  ASSERT_TRUE(waitFor([&] { return caption() == kConnected; })) << caption().toStdString();
  next.write("\x04");
  ASSERT_TRUE(waitFor([&] { return log() == QStringLiteral("01,02,03,04,\n"); }))
      << log().toStdString();

  // The new line has the start-up's settings.
  termios t{};
  ASSERT_EQ(tcgetattr(PortStream->handle(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(watcher.boxes().empty());
}

TEST_F(ReconnectTest, GoneWhileIdleAndPausedIsShownToo) {
  unplug();
  plugIn();
  ASSERT_TRUE(waitFor([&] { return caption() == kConnected; }));
  // Reception was off all along: what came meanwhile waits, and shows when it is switched on.
  next.write("Z");
  std::this_thread::sleep_for(100ms);
  QApplication::processEvents();
  EXPECT_EQ(log(), QStringLiteral("\n"));
  form->Priem->setChecked(true);
  ASSERT_TRUE(waitFor([&] { return log() == QStringLiteral("Z,\n"); }));
}

TEST_F(ReconnectTest, WhileGoneTheWindowStaysUsableAndSendsWriteNothing) {
  unplug();
  form->AKSbox->setChecked(true);
  form->InpChar->setEditText("lost");
  form->SendC->click();
  form->InpNum->setEditText("1 2 3");
  form->SendN->click();
  // The recent lists still take the lines.
  EXPECT_EQ(form->InpChar->itemText(0), QStringLiteral("lost"));
  EXPECT_EQ(form->InpNum->itemText(0), QStringLiteral("1 2 3"));
  form->InClear->click();
  EXPECT_EQ(log(), QString());
  EXPECT_TRUE(watcher.boxes().empty());

  // None of it reaches the device when it is back; what is sent then does.
  plugIn();
  ASSERT_TRUE(waitFor([&] { return caption() == kConnected; }));
  EXPECT_EQ(next.readUntilQuiet(200ms), "");
  form->AKSbox->setChecked(false);
  form->InpChar->setEditText("found");
  form->SendC->click();
  EXPECT_EQ(next.read(5), "found");
}

TEST_F(ReconnectTest, TheModemLinesFollowTheirBoxesWhenTheDeviceIsBack) {
  form->DTRbox->setChecked(true);
  EXPECT_EQ(takeLines(), (std::vector{ModemCommand::SetDtr, ModemCommand::ClrRts}));
  unplug();
  form->RTSBox->setChecked(true);  // while gone: nothing to send it to
  form->DTRbox->setChecked(false);
  EXPECT_TRUE(takeLines().empty());
  plugIn();
  ASSERT_TRUE(waitFor([&] { return caption() == kConnected; }));
  EXPECT_EQ(takeLines(), (std::vector{ModemCommand::ClrDtr, ModemCommand::SetRts}));
}

TEST_F(ReconnectTest, BackButHeldByAnotherCopyIsTakenWhenItLetsGo) {
  unplug();
  const int other = open(next.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  plugIn();
  EXPECT_FALSE(waitFor([&] { return caption() == kConnected; }, 2500ms));
  EXPECT_EQ(caption(), kDisconnected);
  flock(other, LOCK_UN);
  close(other);
  ASSERT_TRUE(waitFor([&] { return caption() == kConnected; }));
  form->InpChar->setEditText("mine");
  form->SendC->click();
  EXPECT_EQ(next.read(4), "mine");
}

TEST_F(ReconnectTest, WhileGoneTheProgramCostsNextToNothing) {
  form->Priem->setChecked(true);
  unplug();
  const double before = processorSeconds();
  QElapsedTimer clock;
  clock.start();
  std::this_thread::sleep_for(2s);  // the window's thread sleeps: what is used is the worker's
  const double share = (processorSeconds() - before) / (clock.elapsed() / 1000.0);
  // A measure, not a benchmark (bench/reconnect_bench has the figures): far below what a worker
  // retrying the dead port takes.
  EXPECT_LT(share, 0.05) << share;
}

// Voluntary switches of all of the process's threads, the calling one too: each wake-up of a
// waiting thread ends in one.
long allThreadsSwitches() {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:"))
        total += std::stol(line.substr(line.find(':') + 1));
  }
  return total;
}

// Other programs open and close pseudo-terminals all the time (terminals, ssh, containers), each
// a node made and removed in /dev/pts. While the device is gone none of that may wake the
// window, even with the save dialog, kept after a save, last showing that folder.
TEST_F(ReconnectTest, WhileGoneOtherProgramsPseudoTerminalsWakeNothing) {
  form->Priem->setChecked(true);
  watcher.onDialog = [&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_TRUE(dialog);
    dialog->setDirectory(QStringLiteral("/dev/pts"));
    QTest::qWait(300);
    dialog->reject();
  };
  form->SaveBTN->click();
  ASSERT_NE(form->SaveDialog, nullptr);
  unplug();
  // What the unplug itself set going (a recording's flush of its event) has ended.
  QTest::qWait(1500);
  watcher.pause();
  const pid_t churn = ::fork();
  if (churn == 0) {
    // A hundred a second for three seconds, in a process of its own.
    for (int i = 0; i < 300; ++i) {
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (master >= 0) {
        ::grantpt(master);
        ::unlockpt(master);
        ::close(master);
      }
      ::usleep(10'000);
    }
    ::_exit(0);
  }
  const long before = allThreadsSwitches();
  const double cpuBefore = processorSeconds();
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer::singleShot(3000, &loop, &QEventLoop::quit);
  loop.exec();
  const double seconds = clock.elapsed() / 1000.0;
  const double perSecond = (allThreadsSwitches() - before) / seconds;
  const double share = (processorSeconds() - cpuBefore) / seconds;
  ::waitpid(churn, nullptr, 0);
  watcher.resume();
  // The worker's own look once a second, and the loop's end; the thread sanitizer's own thread
  // wakes some ten times a second besides.
  EXPECT_LE(perSecond, porttool::testing::kThreadSanitizer ? 15 : 2.5)
      << perSecond << " wake-ups a second, " << 100 * share << " % of a core";
  std::printf("gone under pseudo-terminal churn: %.2f wake-ups a second, %.3f %% of a core\n",
              perSecond, 100 * share);
  EXPECT_EQ(caption(), kDisconnected);
}

TEST_F(ReconnectTest, ClosingWhileGoneEndsAtOnce) {
  unplug();
  form->show();
  form->close();
  EXPECT_FALSE(InRs);
}

// A port that never opened has nothing to come back to.
using ReconnectAfterFailedStartUp = FormTest;

TEST_F(ReconnectAfterFailedStartUp, APortThatNeverOpenedIsNotLookedForAgain) {
  start({"8", "9600"});
  ASSERT_EQ(watcher.boxes().size(), 1u);
  pty.mapAs("COM8");
  std::this_thread::sleep_for(1500ms);
  QApplication::processEvents();
  EXPECT_FALSE(PortStream);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Porttool"));
}

}  // namespace
}  // namespace porttool::testing
