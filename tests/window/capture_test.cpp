// The window's recording: on from the moment the port opens, beside the log and apart from it.
#include "capture/capture_export.h"
#include "capture/capture_reader.h"
#include "capture/recorder.h"
#include "log/receive_log.h"
#include "logview/log_view.h"
#include "support/bytes.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "window/form_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace porttool::testing {
namespace {

using namespace std::chrono_literals;

class CaptureTest : public FormTest {
 protected:
  std::string captures() const { return folder.filePath("records").toStdString(); }

  std::vector<capture::Recording> recordings() const { return capture::readRecordings(captures()); }

  // Recordings under way in `where`: begun and not ended.
  static int running(const std::string& where) {
    int n = 0;
    for (const capture::Recording& r : capture::readRecordings(where)) n += r.ended ? 0 : 1;
    return n;
  }
  int running() const { return running(captures()); }

  // The log's "Record capture" switch, clicked in its menu.
  void flipRecordSwitch() {
    withContextMenu([&](QMenu& menu) {
      QAction* record = actionNamed(menu, QStringLiteral("Record capture"));
      ASSERT_TRUE(record);
      record->trigger();
    });
  }

  // Where the log's "Record capture" switch stands, as its menu shows it.
  bool recordSwitch() {
    bool on = false;
    withContextMenu([&](QMenu& menu) {
      QAction* record = actionNamed(menu, QStringLiteral("Record capture"));
      ASSERT_TRUE(record);
      on = record->isChecked();
    });
    return on;
  }

  std::string savedLog() {
    const std::string path = folder.filePath("log.txt").toStdString();
    QSignalSpy ended(form.get(), &TForm1::logSaveEnded);
    form->saveLogTo(path);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended.count() == 1; }, 10000));
    return readFile(path);
  }

  static std::string exported(const capture::Recording& r) {
    std::string text;
    capture::exportText(r, {}, [&](std::string_view p) { text += p; });
    return text;
  }

  static std::vector<std::string> events(const capture::Recording& r) {
    std::vector<std::string> out;
    for (const capture::Part& p : r.parts)
      for (const capture::Part::Line& l : p.lines)
        if (!l.received) out.push_back(l.event);
    return out;
  }

  // The log's context menu as the operator opens it; `pick` acts on it while it is up.
  void withContextMenu(const std::function<void(QMenu&)>& pick) {
    bool seen = false;
    QTimer::singleShot(50, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      seen = true;
      pick(*menu);
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, {10, 10},
                            form->InBuf->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(form->InBuf->viewport(), &event);
    EXPECT_TRUE(seen);
  }

  // By its text without the mnemonic's mark.
  static QAction* actionNamed(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions())
      if (QString(a->text()).remove(u'&') == text) return a;
    return nullptr;
  }
};

TEST_F(CaptureTest, RecordsFromTheOpenEveryByteAndEveryEventInOrder) {
  ScopedEnv env("PORTTOOL_CAPTURE", captures());
  startOnPort();
  ASSERT_EQ(running(), 1);
  pty.write("boot banner\r\n");  // before reception is switched on: nothing is missed
  ASSERT_TRUE(QTest::qWaitFor([&] { return InRs->held() == 13; }, 5000));
  form->Priem->setChecked(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return InRs->held() == 0; }, 5000));
  form->DTRbox->setChecked(true);
  form->InpChar->setEditText(QStringLiteral("AT"));
  form->SendC->click();
  pty.write("OK\r\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->InBuf->toPlainText().contains("O,K"); }, 5000));
  form->Hexed->setChecked(true);
  pty.write(std::string("\x00\xFF", 2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->InBuf->toPlainText().contains("00,FF,"); }, 5000));
  form->RTSBox->setChecked(true);
  form->Priem->setChecked(false);
  const std::string log = [&] {
    QTest::qWait(300);
    return savedLog();
  }();
  form.reset();  // the recording ends with the window

  const std::vector<capture::Recording> all = recordings();
  ASSERT_EQ(all.size(), 1u);
  const capture::Recording& r = all[0];
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.port, "COM3");
  EXPECT_EQ(hexBytes(readFile(r.parts.at(0).base + ".bytes")),
            hexBytes(std::string("boot banner\r\nOK\r\n\x00\xFF", 19)));
  const std::string device = std::filesystem::canonical(pty.slavePath()).string();
  const std::vector<std::string> expected = {
      "capture started", "opened COM3 " + device + " 9600 8N1",
      "dtr off",         "rts off",
      "reception off",   "reception on",
      "dtr on",          "sent 2 4154",
      "rts on",          "reception off",
      "capture ended"};
  EXPECT_EQ(events(r), expected);
  // What the log shows is what the recording exports (the log starts with the empty line).
  EXPECT_EQ(hexBytes(exported(r)), hexBytes(log));
  EXPECT_TRUE(watcher.boxes().empty());
}

TEST_F(CaptureTest, TheLogReadsTheRecordedBytesFromTheRecordingAndKeepsTheRest) {
  ScopedEnv env("PORTTOOL_CAPTURE", captures());
  startOnPort();
  form->Priem->setChecked(true);
  const log::ReceiveLog& shown = form->InBuf->log();
  // What the log should show: the same bytes kept by a log of its own.
  log::ReceiveLog expected;
  expected.SetText("\r\n");
  std::mt19937 random(16);
  const auto send = [&](std::size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::vector<log::LogItem> items;
    for (const char c : bytes) items.push_back({static_cast<std::uint8_t>(c), false});
    expected.AppendToLog(items);
    pty.write(bytes);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown.store().size() == expected.store().size(); }, 20000));
  };
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  send(3 * kMiB);
  // Switched off and on again by the context menu's switch: a second recording.
  flipRecordSwitch();
  send(kMiB + 4321);
  flipRecordSwitch();
  send(2 * kMiB);
  EXPECT_TRUE(shown.bytes() == expected.bytes());
  EXPECT_TRUE(savedLog() == expected.bytes());
  // Of 6 MiB received, what came while nothing recorded and a chunk or two around it are kept.
  EXPECT_GE(shown.store().mappedBytes(), 4 * kMiB);
  EXPECT_LE(shown.store().memoryBytes(), 4 * kMiB);
  EXPECT_TRUE(watcher.boxes().empty());
}

// A send is recorded once it went out on the line, as it went; one the writer drops because the
// device is gone is not.
TEST_F(CaptureTest, SendsAreRecordedAsTheyGoOutAndNotWhileTheDeviceIsGone) {
  ScopedEnv env("PORTTOOL_CAPTURE", captures());
  startOnPort();
  const std::string device = std::filesystem::canonical(pty.slavePath()).string();
  const auto send = [&](const QString& line) {
    form->InpChar->setEditText(line);
    form->SendC->click();
  };
  send(QStringLiteral("ATI"));
  EXPECT_EQ(pty.read(3, 5s), "ATI");
  // The writer records a send when its write has returned, which can be after the device has
  // the bytes: the device goes only once the send is in the recording.
  const std::string sent = "sent 3 415449";
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::vector<capture::Recording> now = recordings();
        if (now.size() != 1) return false;
        const std::vector<std::string> seen = events(now[0]);
        return std::find(seen.begin(), seen.end(), sent) != seen.end();
      },
      5000));
  pty.closeMaster();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->windowTitle().endsWith("disconnected"); }, 5000));
  send(QStringLiteral("lost"));
  QTest::qWait(200);
  form.reset();
  const std::vector<capture::Recording> all = recordings();
  ASSERT_EQ(all.size(), 1u);
  const std::vector<std::string> expected = {"capture started",
                                             "opened COM3 " + device + " 9600 8N1",
                                             "dtr off",
                                             "rts off",
                                             "reception off",
                                             sent,
                                             "gone",
                                             "capture ended"};
  EXPECT_EQ(events(all[0]), expected);
}

TEST_F(CaptureTest, OffForARunAndWhereItGoesByDefault) {
  {
    ScopedEnv env("PORTTOOL_CAPTURE", "off");
    startOnPort();
    pty.write("unrecorded");
    ASSERT_TRUE(QTest::qWaitFor([&] { return InRs->held() == 10; }, 5000));
    form.reset();
    PortStream.reset();
    EXPECT_FALSE(std::filesystem::exists(folder.filePath("captures").toStdString()));
  }
  ScopedEnv env("PORTTOOL_CAPTURE", std::nullopt);
  startOnPort();
  // A copy that keeps its settings beside itself keeps its captures there too.
  EXPECT_EQ(running(folder.filePath("captures").toStdString()), 1);
  EXPECT_EQ(std::filesystem::status(folder.filePath("captures").toStdString()).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// What the captures folder keeps, set in the settings file (and written back as it was) or for
// one run in the environment: at start the oldest recordings go until the rest fit, never the
// running one.
TEST_F(CaptureTest, TheFolderKeepsWhatTheSettingsFileOrTheEnvironmentSays) {
  ScopedEnv env("PORTTOOL_CAPTURE", captures());
  ScopedEnv noKeep("PORTTOOL_CAPTURE_KEEP", std::nullopt);
  // Four earlier recordings of 10000 bytes each, on four days of 2020.
  for (std::int64_t day = 0; day < 4; ++day) {
    capture::RecorderOptions o;
    o.folder = captures();
    o.port = "COM3";
    o.keepTotal = std::uint64_t{1} << 40;
    const std::int64_t at = (1577836800 + day * 86400) * std::int64_t{1000000};
    o.clock = [at] { return capture::Stamp{at, at, 0}; };
    capture::Recorder old(o);
    const std::string bytes(10000, 'x');
    old.received(bytes.data(), bytes.size(), false);
  }
  const auto names = [&] {
    std::vector<std::string> out;
    for (const capture::Recording& r : recordings()) out.push_back(r.name.substr(0, 10));
    return out;
  };
  ASSERT_EQ(names(),
            (std::vector<std::string>{"2020-01-01", "2020-01-02", "2020-01-03", "2020-01-04"}));
  std::string lines = crlfLines({"FALSE", "FALSE", "FALSE", "FALSE"});
  for (int i = 0; i < 20; ++i) lines += "\r\n";
  lines += crlfLines({"0"});
  for (int i = 0; i < 30; ++i) lines += "\r\n";
  lines += crlfLines({"-1"});
  writeFile(settingsFile(), lines + "CAPTURE_KEEP=25K\r\n");
  startOnPort();
  // 25 KiB: two old ones and the new one.
  EXPECT_EQ(names().size(), 3u);
  EXPECT_EQ(names().at(0), "2020-01-03");
  EXPECT_EQ(running(), 1);
  form->close();
  form.reset();
  PortStream.reset();
  EXPECT_EQ(readFile(settingsFile()), lines + "CAPTURE_KEEP=25K\r\n");

  // For one run: nothing but the running one.
  {
    ScopedEnv keep("PORTTOOL_CAPTURE_KEEP", "0");
    startOnPort();
    EXPECT_EQ(recordings().size(), 1u);
    EXPECT_EQ(running(), 1);
    form->close();
    form.reset();
    PortStream.reset();
  }
  // The file's own setting stays as it was.
  EXPECT_EQ(readFile(settingsFile()), lines + "CAPTURE_KEEP=25K\r\n");
}

TEST_F(CaptureTest, TheContextMenuSwitchIsKeptInTheSettingsFile) {
  ScopedEnv env("PORTTOOL_CAPTURE", captures());
  startOnPort();
  ASSERT_EQ(running(), 1);
  withContextMenu([&](QMenu& menu) {
    QAction* record = actionNamed(menu, QStringLiteral("Record capture"));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isCheckable());
    EXPECT_TRUE(record->isChecked());
    EXPECT_TRUE(actionNamed(menu, QStringLiteral("Open capture folder")));
    record->trigger();
  });
  EXPECT_FALSE(recordSwitch());
  ASSERT_EQ(running(), 0);  // ended at once
  pty.write("unrecorded");
  form->Priem->setChecked(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->InBuf->toPlainText().contains("u,n"); }, 5000));
  form->close();
  form.reset();
  PortStream.reset();
  EXPECT_NE(readFile(settingsFile()).find("\r\nRECORD=FALSE\r\n"), std::string::npos);
  ASSERT_EQ(recordings().size(), 1u);
  EXPECT_TRUE(recordings()[0].ended);
  EXPECT_EQ(recordings()[0].size, 0u);

  // The next run starts with it off; switched on again, the file is the 56 lines once more.
  startOnPort();
  EXPECT_EQ(recordings().size(), 1u);
  withContextMenu([&](QMenu& menu) {
    QAction* record = actionNamed(menu, QStringLiteral("Record capture"));
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->isChecked());
    record->trigger();
  });
  EXPECT_EQ(running(), 1);
  EXPECT_TRUE(recordSwitch());
  form->close();
  form.reset();
  EXPECT_EQ(readFile(settingsFile()).find("RECORD"), std::string::npos);
  EXPECT_EQ(recordings().size(), 2u);
}

TEST_F(CaptureTest, AFullDiskShowsOneBoxAndTheLogGoesOnThenRecordingResumes) {
  ScopedEnv env("PORTTOOL_CAPTURE", captures());
  startOnPort();
  form->Priem->setChecked(true);
  std::string sent;
  {
    FileSizeLimit limit(20000);
    for (int i = 0; i < 10; ++i) {
      const std::string chunk = pattern(5000);
      pty.write(chunk);
      sent += chunk;
      QTest::qWait(20);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.boxes().size() >= 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return form->InBuf->toPlainText().size() >= static_cast<qsizetype>(2 * sent.size());
        },
        10000));
  }
  QTest::qWait(1200);  // past the recorder's wait before it tries again
  pty.write("again");
  sent += "again";
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return form->InBuf->toPlainText().contains("a,g,a,i,n"); }, 5000));
  ASSERT_EQ(watcher.boxes().size(), 1u);
  const QString box = watcher.boxes()[0].text;  // wrapped to the box's width
  EXPECT_TRUE(QString(box).remove('\n').startsWith("Cannot write file " +
                                                   QString::fromStdString(captures()) + "/"))
      << watcher.boxes()[0].text.toStdString();
  EXPECT_TRUE(QString(box).replace('\n', ' ').contains("File too large"))
      << watcher.boxes()[0].text.toStdString();
  form.reset();
  const std::vector<capture::Recording> all = recordings();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0].parts.size(), 2u);
  EXPECT_EQ(capture::readBytes(all[0].parts[1], 0, 100), "again");
  std::string recorded;
  capture::forEachChunk(all[0],
                        [&](const capture::Part::Line&, std::string_view b) { recorded += b; });
  EXPECT_EQ(recorded.substr(0, 20000), sent.substr(0, 20000));
}

}  // namespace
}  // namespace porttool::testing
