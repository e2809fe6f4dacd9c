// Receiving through the window: what the device sends shows in the log, in order, whole.
#include "window/form_fixture.h"

#include "logview/log_view.h"

#include "support/bytes.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/unobtainable_text.h"
#include "support/wait.h"
#include "text/code_page.h"
#include "text/line_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

namespace porttool::testing {
namespace {

using namespace std::chrono_literals;

// The received bytes back out of the log's text: "41," is a HEX item, "A," a character item
// (control bytes shown as their pictures); line breaks fall between items.
std::string decodeLog(const QString& text, const CodePage& codePage) {
  std::string bytes;
  for (qsizetype p = 0; p < text.size();) {
    if (text[p] == QChar('\n')) {
      ++p;
      continue;
    }
    if (p + 1 < text.size() && text[p + 1] == QChar(',')) {
      const char16_t c = text[p].unicode();
      if (const auto control = byteOfControlPicture(c))
        bytes += static_cast<char>(*control);
      else
        bytes += static_cast<char>(*codePage.toByte(text[p]));
      p += 2;
    } else {
      bool ok = false;
      const int value = text.mid(p, 2).toInt(&ok, 16);
      if (!ok || p + 2 >= text.size() || text[p + 2] != QChar(','))
        throw std::runtime_error("not a log item at " + std::to_string(p));
      bytes += static_cast<char>(value);
      p += 3;
    }
  }
  return bytes;
}

class ReceiveTest : public FormTest {
 protected:
  void SetUp() override { startOnPort(); }
  QString log() const { return form->InBuf->toPlainText(); }
  // The text with every character as it is (a no-break space stays one).
  QString rawLog() const { return form->InBuf->toPlainText(); }
  CodePage codePage;
};

TEST_F(ReceiveTest, BytesSentBeforeReceptionShowWhenItIsSwitchedOn) {
  pty.write("AB\r");
  std::this_thread::sleep_for(100ms);
  QApplication::processEvents();
  EXPECT_EQ(log(), QStringLiteral("\n"));
  form->Priem->setChecked(true);
  ASSERT_TRUE(waitFor([&] { return log().size() > 1 + 4; }));
  // Each item joins line 0, in front of the start-up text's line break.
  EXPECT_EQ(log(), QStringLiteral("A,B,␍,\n"));
}

TEST_F(ReceiveTest, HexItemsTwentyToALine) {
  form->Hexed->setChecked(true);
  form->Priem->setChecked(true);
  std::string bytes;
  for (int i = 0; i < 21; ++i) bytes += static_cast<char>(i == 20 ? 0x30 : 0x41 + i);
  pty.write(bytes);
  ASSERT_TRUE(waitFor([&] { return log().contains(QStringLiteral("30,")); }));
  EXPECT_EQ(log(),
            QStringLiteral("41,42,43,44,45,46,47,48,49,4A,4B,4C,4D,4E,4F,50,51,52,53,54,\n30,\n"));
}

TEST_F(ReceiveTest, PausedReceptionShowsNothingAndLosesNothing) {
  form->Priem->setChecked(true);
  pty.write("12");
  ASSERT_TRUE(waitFor([&] { return log() == QStringLiteral("1,2,\n"); }));
  form->Priem->setChecked(false);
  std::this_thread::sleep_for(80ms);  // a read under way may still bring a byte
  pty.write("345");
  std::this_thread::sleep_for(150ms);
  QApplication::processEvents();
  EXPECT_EQ(log(), QStringLiteral("1,2,\n"));
  form->Priem->setChecked(true);
  ASSERT_TRUE(waitFor([&] { return log() == QStringLiteral("1,2,3,4,5,\n"); }));
}

TEST_F(ReceiveTest, ClearThenTheNextItemIsTheWholeText) {
  form->InClear->click();
  EXPECT_EQ(log(), QString());
  form->Hexed->setChecked(true);
  form->Priem->setChecked(true);
  pty.write("A");
  ASSERT_TRUE(waitFor([&] { return !log().isEmpty(); }));
  EXPECT_EQ(log(), QStringLiteral("41,"));
}

TEST_F(ReceiveTest, LongRandomStreamWithSwitchesToggledArrivesWholeAndInOrder) {
  std::mt19937 random(20261222);
  std::string sentBytes(1 << 20, '\0');
  for (char& c : sentBytes) c = static_cast<char>(random() & 0xFF);

  // The device sends in small bursts, so that the switches change while bytes are being read.
  std::atomic<bool> sending{true};
  std::thread device([&] {
    for (std::size_t at = 0; at < sentBytes.size(); at += 1024) {
      pty.write(std::string_view(sentBytes).substr(at, 1024));
      std::this_thread::sleep_for(500us);
    }
    sending = false;
  });
  form->Priem->setChecked(true);
  int turn = 0;
  while (sending) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (++turn % 3 == 0) form->Hexed->toggle();
    if (turn % 40 == 0) form->Priem->toggle();
    std::this_thread::sleep_for(1ms);
  }
  device.join();
  form->Priem->setChecked(true);
  std::string received;
  ASSERT_TRUE(waitFor(
      [&] {
        received = decodeLog(rawLog(), codePage);
        return received.size() >= sentBytes.size();
      },
      60s))
      << received.size() << " of " << sentBytes.size() << " bytes";
  EXPECT_EQ(received.size(), sentBytes.size());
  const auto mismatch = std::mismatch(received.begin(), received.end(), sentBytes.begin());
  EXPECT_EQ(mismatch.first, received.end())
      << "first difference at byte " << (mismatch.first - received.begin());
  // Both kinds of item made it into the log.
  EXPECT_TRUE(log().contains(QRegularExpression("[0-9A-F]{2},[^\n],")));
}

TEST_F(ReceiveTest, AHandOffLargerThanOneBatchIsTakenInFull) {
  // More items waiting than one batch takes: the window must come back for the rest by itself.
  constexpr std::size_t kBytes = 100000;
  form->Priem->setChecked(true);
  std::thread device([&] { pty.write(std::string(kBytes, 'q')); });
  // The window's thread takes nothing meanwhile, so everything piles up in the hand-off.
  sleepUntil([] { return InRs->waiting() >= kBytes; }, 20s);
  device.join();
  ASSERT_EQ(InRs->waiting(), kBytes);
  // The items themselves: the text's size also counts the line breaks between them.
  ASSERT_TRUE(waitFor([&] { return log().count(QChar('q')) >= qsizetype(kBytes); }));
  EXPECT_EQ(InRs->waiting(), 0u);
  EXPECT_EQ(log().count(QChar('q')), qsizetype(kBytes));
  // Once drained, the box paints again within a frame and the caret stands behind the newest
  // item.
  waitFor([] { return false; }, 100ms);
  EXPECT_TRUE(form->InBuf->viewport()->updatesEnabled());
  EXPECT_EQ(form->InBuf->caret(), form->InBuf->log().store().size() - 1);
}

TEST_F(ReceiveTest, DeviceGoneTheProgramKeepsRunningWithoutSpinning) {
  form->Priem->setChecked(true);
  pty.write("Z");
  ASSERT_TRUE(waitFor([&] { return log() == QStringLiteral("Z,\n"); }));
  pty.closeMaster();
  const double before = processorSeconds();
  QElapsedTimer clock;
  clock.start();
  // The window has nothing to do meanwhile: the process's use is the worker retrying.
  std::this_thread::sleep_for(2s);
  const double after = processorSeconds();
  EXPECT_LT((after - before) / (clock.elapsed() / 1000.0), 0.10);
  // The window stays usable, and nothing queued up for it meanwhile.
  QApplication::processEvents();
  EXPECT_EQ(log(), QStringLiteral("Z,\n"));
  form->InpChar->setEditText("still here");
  form->SendC->click();
  EXPECT_EQ(form->InpChar->itemText(0), QStringLiteral("still here"));
}

TEST_F(ReceiveTest, ClosingTheWindowStopsTheWorker) {
  form->Priem->setChecked(true);
  pty.write("xyz");
  form->show();
  form->close();
  EXPECT_FALSE(InRs);
}

TEST_F(ReceiveTest, SaveWritesExactlyTheLogsText) {
  QTemporaryDir out;
  const QString path = out.filePath("log.txt");
  watcher.onDialog = [&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
    static_cast<QDialog*>(dialog)->accept();
  };
  form->Hexed->setChecked(true);
  form->Priem->setChecked(true);
  pty.write("A");
  ASSERT_TRUE(waitFor([&] { return log() == QStringLiteral("41,\n"); }));
  QSignalSpy ended(form.get(), &TForm1::logSaveEnded);
  form->SaveBTN->click();
  ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
  EXPECT_EQ(ended.at(0).at(0).toString(), path);
  EXPECT_EQ(hexBytes(readFile(path.toStdString())), "34 31 2C 0D 0A");
  EXPECT_TRUE(watcher.boxes().empty());
}

// A time the log's clock is set to, and how a line received then is saved with times.
const std::int64_t kReceived =
    QDateTime(QDate(2027, 1, 2), QTime(12, 34, 56, 789)).toMSecsSinceEpoch();
const char kReceivedPrefix[] = "2027-01-02 12:34:56.789 ";

// The saved text of a log whose received lines all came at kReceived, each line behind its time.
std::string withTimes(const std::string& saved) {
  std::string out;
  for (std::size_t at = 0; at < saved.size();) {
    const std::size_t end = saved.find("\r\n", at);
    out += kReceivedPrefix + saved.substr(at, end - at);
    if (end == std::string::npos) break;
    out += "\r\n";
    at = end + 2;
  }
  return out;
}

TEST_F(ReceiveTest, SaveWithTimesWritesEachLineBehindItsTime) {
  QTemporaryDir out;
  const QString path = out.filePath("timed.txt");
  watcher.onDialog = [&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
    static_cast<QDialog*>(dialog)->accept();
  };
  std::int64_t now = kReceived;
  form->InBuf->log().setClock([&now] { return now; });
  form->Hexed->setChecked(true);
  form->Priem->setChecked(true);
  // A full line of items, an item a minute later, then a typed line in front of them.
  const QString line = QStringLiteral("41,").repeated(20);
  pty.write(std::string(20, 'A'));
  ASSERT_TRUE(waitFor([&] { return log() == line + "\n"; }));
  now += 61'001;
  pty.write("B");
  ASSERT_TRUE(waitFor([&] { return log() == line + "\n42,\n"; }));
  form->InBuf->setFocus();
  QTest::keyClick(form->InBuf, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClicks(form->InBuf, "typed");
  QTest::keyClick(form->InBuf, Qt::Key_Return);
  ASSERT_EQ(log(), "typed\n" + line + "\n42,\n");
  QSignalSpy ended(form.get(), &TForm1::logSaveEnded);
  ASSERT_TRUE(chooseFromLogMenu(QStringLiteral("Save &with times\u2026")));
  ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
  EXPECT_EQ(ended.at(0).at(0).toString(), path);
  EXPECT_EQ(readFile(path.toStdString()),
            "                        typed\r\n"
            "2027-01-02 12:34:56.789 " +
                line.toStdString() +
                "\r\n"
                "2027-01-02 12:35:57.790 42,\r\n");
  EXPECT_TRUE(watcher.boxes().empty());
}

// --- Saving a long log while the window goes on ----------------------------------------------

// Save to, and "Save with times…" in the log's context menu: both write on the saver's thread.
enum class SaveWay { Plain, WithTimes };

class LongSaveTest : public ReceiveTest, public ::testing::WithParamInterface<SaveWay> {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    form->InBuf->log().setClock([] { return kReceived; });
    watcher.onDialog = [this](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      ASSERT_TRUE(dialog);
      dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(target));
      static_cast<QDialog*>(dialog)->accept();
    };
  }

  void save() {
    if (GetParam() == SaveWay::Plain)
      form->SaveBTN->click();
    else
      ASSERT_TRUE(chooseFromLogMenu(QStringLiteral("Save &with times\u2026")));
  }

  // What the file gets for the log as it is now.
  std::string expected() const {
    const std::string saved = form->InBuf->log().bytes();
    return GetParam() == SaveWay::Plain ? saved : withTimes(saved);
  }

  // Some tens of megabytes of received items: a save that takes many turns of the event loop.
  std::string fillLog() {
    std::vector<log::LogItem> items(12'000'000);
    for (std::size_t i = 0; i < items.size(); ++i)
      items[i] = {static_cast<std::uint8_t>(i * 31), true};
    form->InBuf->log().AppendToLog(items);
    return expected();
  }

  std::string path(const char* name) const { return out.filePath(name).toStdString(); }

  QTemporaryDir out;
  std::string target = path("log.txt");
};

TEST_P(LongSaveTest, TheWindowGoesOnWhileTheFileGetsTheTextOfTheMomentOfSaving) {
  const std::string expected = fillLog();
  // The window's own timer, and what it had done when the save ended.
  int turns = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++turns; });
  std::vector<int> turnsAtEnd;
  QObject::connect(form.get(), &TForm1::logSaveEnded, [&] { turnsAtEnd.push_back(turns); });

  save();
  timer.start(0);
  // Straight after the confirmation: items arrive, the operator clears and types.
  form->InBuf->log().AppendToLog(std::vector<log::LogItem>(1000, {0x42, true}));
  form->InClear->click();
  form->InBuf->setFocus();
  QTest::keyClicks(form->InBuf, "typed");
  form->Priem->setChecked(true);
  pty.write("A");
  ASSERT_TRUE(waitFor([&] { return !turnsAtEnd.empty(); }, std::chrono::seconds(60)));
  ASSERT_EQ(turnsAtEnd.size(), 1u);
  EXPECT_GT(turnsAtEnd[0], 0) << "the event loop stood still while the file was written";
  const std::string saved = readFile(target);
  EXPECT_EQ(saved.size(), expected.size());
  EXPECT_TRUE(saved == expected);
  EXPECT_TRUE(watcher.boxes().empty());
  ASSERT_TRUE(waitFor([&] { return log() == QStringLiteral("typedA,"); }));
}

TEST_P(LongSaveTest, ASecondSaveIsWrittenBehindTheFirst) {
  const std::string first = fillLog();
  save();
  form->InClear->click();
  form->InBuf->log().AppendToLog(std::vector<log::LogItem>(100, {0x43, true}));
  const std::string second = expected();
  target = path("second.txt");
  QSignalSpy ended(form.get(), &TForm1::logSaveEnded);
  save();
  ASSERT_TRUE(waitFor([&] { return ended.count() == 2; }, std::chrono::seconds(60)));
  EXPECT_EQ(ended.at(0).at(0).toString().toStdString(), path("log.txt"));
  EXPECT_EQ(ended.at(1).at(0).toString().toStdString(), path("second.txt"));
  EXPECT_TRUE(readFile(path("log.txt")) == first);
  EXPECT_EQ(readFile(path("second.txt")), second);
  EXPECT_TRUE(watcher.boxes().empty());
}

TEST_P(LongSaveTest, ClosingTheWindowDuringASaveLeavesTheWholeFile) {
  const std::string expected = fillLog();
  save();
  form->close();
  form.reset();
  const std::string saved = readFile(target);
  EXPECT_EQ(saved.size(), expected.size());
  EXPECT_TRUE(saved == expected);
  EXPECT_EQ(diagnostics.str(), "");
}

TEST_P(LongSaveTest, AWriteErrorAfterTheWindowClosedGoesToTheTerminal) {
  const std::string expected = fillLog();
  {
    // The file can't take the last kilobyte: the save fails long after the window has gone.
    const FileSizeLimit limit(expected.size() - 1000);
    save();
    form->close();
    form.reset();
  }
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target)));
  EXPECT_EQ(diagnostics.str(), "porttool: Stream write error: " + target + " was not created\n");
}

TEST_P(LongSaveTest, AWriteErrorReachesTheErrorBoxOnce) {
  form->InBuf->log().AppendToLog(std::vector<log::LogItem>(3, {0x41, true}));
  QSignalSpy ended(form.get(), &TForm1::logSaveEnded);
  {
    const FileSizeLimit limit(4);
    save();
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
  }
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_EQ(watcher.boxes()[0].text,
            QString::fromStdString("Stream write error: " + target + " was not created."));
  EXPECT_EQ(watcher.boxes()[0].icon, QMessageBox::Critical);
  // No part of the log is left under the name, nor beside it; the log is as it was.
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target)));
  EXPECT_TRUE(QDir(out.path()).isEmpty());
  EXPECT_EQ(log(), QStringLiteral("41,41,41,\n"));
  // Nothing more comes of it.
  QTest::qWait(100);
  EXPECT_EQ(watcher.boxes().size(), 1u);

  // Over an existing log, the same failure leaves that log as it was.
  writeFile(target, "the old log");
  {
    const FileSizeLimit limit(4);
    save();
    ASSERT_TRUE(waitFor([&] { return ended.count() == 2; }));
  }
  ASSERT_EQ(watcher.boxes().size(), 2u);
  EXPECT_EQ(watcher.boxes()[1].text, QString::fromStdString("Stream write error: " + target +
                                                            " is as it was before the save."));
  EXPECT_EQ(readFile(target), "the old log");
  EXPECT_EQ(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{QStringLiteral("log.txt")});
}

INSTANTIATE_TEST_SUITE_P(BothWays, LongSaveTest,
                         ::testing::Values(SaveWay::Plain, SaveWay::WithTimes),
                         [](const ::testing::TestParamInfo<SaveWay>& info) {
                           return info.param == SaveWay::Plain ? "SaveTo" : "SaveWithTimes";
                         });

TEST_F(ReceiveTest, TheSaveDialogIsMadeAtTheFirstSaveAndKept) {
  EXPECT_EQ(form->SaveDialog, nullptr);
  QString offered;
  watcher.onDialog = [&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_TRUE(dialog);
    offered = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
    dialog->reject();
  };
  form->SaveBTN->click();
  ASSERT_NE(form->SaveDialog, nullptr);
  EXPECT_EQ(form->SaveDialog->windowTitle(), QStringLiteral("Сохранить прием в..."));
  EXPECT_EQ(form->SaveDialog->defaultSuffix(), QStringLiteral("TXT"));
  EXPECT_EQ(form->SaveDialog->parentWidget(), form.get());
  QFileDialog* first = form->SaveDialog;
  form->SaveBTN->click();
  EXPECT_EQ(form->SaveDialog, first);
  EXPECT_TRUE(watcher.boxes().empty());
}

TEST_F(ReceiveTest, WhatTheLogsBoxMeetsShowsInTheErrorBoxAndReceptionGoesOn) {
  form->Priem->setChecked(true);
  form->InBuf->setFocus();
  QGuiApplication::clipboard()->setMimeData(new UnobtainableText);
  QTest::keyClick(form->InBuf, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return !watcher.boxes().empty(); }));
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_EQ(watcher.boxes()[0].title, QStringLiteral("Porttool"));
  EXPECT_EQ(watcher.boxes()[0].text, QString::fromStdString(std::strerror(ENOMEM)) + ".");
  EXPECT_EQ(watcher.boxes()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(log(), QStringLiteral("\n"));
  // The window goes on: the operator types, the device's bytes come in.
  QTest::keyClicks(form->InBuf, "ok ");
  pty.write("A");
  ASSERT_TRUE(waitFor([&] { return log().contains(QStringLiteral("A,")); }));
  EXPECT_EQ(log(), QStringLiteral("ok A,\n"));
  EXPECT_EQ(watcher.boxes().size(), 1u);
}

TEST_F(ReceiveTest, SaveThatCannotCreateTheFileSaysSo) {
  watcher.onDialog = [&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText("/nonexistent-folder/log.txt");
    static_cast<QDialog*>(dialog)->accept();
  };
  form->SaveBTN->click();
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_EQ(watcher.boxes()[0].text,
            QStringLiteral("Cannot create file /nonexistent-folder/log.txt."));
  EXPECT_EQ(watcher.boxes()[0].icon, QMessageBox::Critical);
}

}  // namespace
}  // namespace porttool::testing
