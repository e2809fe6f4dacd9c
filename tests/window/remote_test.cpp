// The window on a port served by a real ser2net: the caption and the terminal line say where it
// went, bytes 255 included come and go, a flood comes in chunks of what the socket holds, a server
// that goes away is a device that goes, and a port that cannot be reached says why.
#include "window/form_fixture.h"

#include "capture/capture_reader.h"
#include "log/receive_log.h"
#include "logview/log_view.h"
#include "reception/worker.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/ser2net.h"
#include "support/wait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

namespace porttool::testing {
namespace {

using namespace std::chrono_literals;

class RemoteWindowTest : public FormTest {
 protected:
  void SetUp() override {
    if (!Ser2net::available()) GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh)";
    server = std::make_unique<Ser2net>(pty.slavePath());
    std::filesystem::create_symlink(server->url(), pty.portsFolder() + "/COM9");
  }
  QString log() const { return form->InBuf->toPlainText(); }
  QString caption() const { return form->windowTitle(); }

  std::unique_ptr<Ser2net> server;
};

TEST_F(RemoteWindowTest, OpensLikeALocalPortAndSaysWhereItWent) {
  start({"9", "115200"});
  EXPECT_TRUE(watcher.boxes().empty());
  EXPECT_EQ(caption(), QStringLiteral("Porttool - COM9 115200"));
  EXPECT_EQ(diagnostics.str(), "porttool: COM9 (" + server->url() + "): connected\n");

  form->Hexed->setChecked(true);
  form->Priem->setChecked(true);
  pty.write(std::string_view("\xFF\x00\xFF", 3));
  ASSERT_TRUE(waitFor([&] { return log() == QStringLiteral("FF,00,FF,\n"); }))
      << log().toStdString();

  form->InpNum->setEditText("255 0 255");
  form->SendN->click();
  EXPECT_EQ(pty.read(3), std::string("\xFF\x00\xFF", 3));

  server->stop();
  ASSERT_TRUE(waitFor([&] { return caption().endsWith(" - disconnected"); }, 10s))
      << caption().toStdString();
  server->start();
  ASSERT_TRUE(waitFor([&] { return caption() == QStringLiteral("Porttool - COM9 115200"); }, 10s))
      << caption().toStdString();
  pty.write("\x01");
  ASSERT_TRUE(waitFor([&] { return log() == QStringLiteral("FF,00,FF,01,\n"); }))
      << log().toStdString();
  EXPECT_TRUE(watcher.boxes().empty());
}

TEST_F(RemoteWindowTest, WithHexOffTheByte255IsACharacterBothWays) {
  start({"9", "115200"});
  form->Priem->setChecked(true);
  pty.write("A\xFF");
  // 255 is "я" in the default code page.
  ASSERT_TRUE(waitFor([&] { return log() == QStringLiteral("A,\u044F,\n"); }))
      << log().toStdString();
  form->InpChar->setEditText(QStringLiteral("\u044F\u044F"));
  form->SendC->click();
  EXPECT_EQ(pty.readUntilQuiet().substr(0, 2), "\xFF\xFF");
}

TEST_F(RemoteWindowTest, TheCaptureRecordsItLikeALocalPort) {
  const std::string captures = folder.filePath("records").toStdString();
  ScopedEnv env("PORTTOOL_CAPTURE", captures);
  start({"9", "115200"});
  pty.write(std::string_view("\x00\xFF\xFF\x01", 4));
  form->Priem->setChecked(true);
  ASSERT_TRUE(waitFor([&] { return log() == QStringLiteral("\u2400,\u044F,\u044F,\u2401,\n"); }))
      << log().toStdString();
  server->stop();
  ASSERT_TRUE(waitFor([&] { return caption().endsWith(" - disconnected"); }, 10s));
  server->start();
  ASSERT_TRUE(waitFor([&] { return caption() == QStringLiteral("Porttool - COM9 115200"); }, 10s));
  pty.write("\xFF");
  ASSERT_TRUE(waitFor([&] { return log().contains(QStringLiteral("\u2401,\u044F,")); }))
      << log().toStdString();
  form.reset();

  const std::vector<capture::Recording> all = capture::readRecordings(captures);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(hexBytes(readFile(all[0].parts.at(0).base + ".bytes")),
            hexBytes(std::string("\x00\xFF\xFF\x01\xFF", 5)));
  std::vector<std::string> events;
  for (const capture::Part& p : all[0].parts)
    for (const capture::Part::Line& l : p.lines)
      if (!l.received) events.push_back(l.event);
  EXPECT_EQ(events.at(1), "opened COM9 " + server->url() + " 115200 8N1");
  EXPECT_NE(std::find(events.begin(), events.end(), "gone"), events.end());
}

// Each chunk the worker reads is one write into the recording and one hand-over to the log: a
// flood through the network must not come a byte at a time, whatever the Telnet layer had to
// unescape (a quarter of the bytes are 255, doubled on the wire).
TEST_F(RemoteWindowTest, AFloodComesInChunksOfWhatTheSocketHoldsEveryByteOnce) {
  const std::string captures = folder.filePath("records").toStdString();
  ScopedEnv env("PORTTOOL_CAPTURE", captures);
  start({"9", "115200"});
  form->Priem->setChecked(true);
  constexpr std::size_t kBytes = std::size_t{2} << 20;
  std::mt19937 random(2217);
  std::string sent(kBytes, '\0');
  for (char& c : sent) {
    const std::uint32_t r = random();
    c = static_cast<char>((r >> 8) % 4 == 0 ? 0xFF : r & 0xFF);
  }
  log::ReceiveLog expected;
  expected.SetText("\r\n");
  std::vector<log::LogItem> items;
  for (const char c : sent) items.push_back({static_cast<std::uint8_t>(c), false});
  expected.AppendToLog(items);

  const log::ReceiveLog& shown = form->InBuf->log();
  const std::uint64_t chunksBefore = InRs->chunksRead();
  std::thread device([&] { pty.write(sent); });
  const bool complete =
      waitFor([&] { return shown.store().size() >= expected.store().size(); }, 120s);
  device.join();
  ASSERT_TRUE(complete) << shown.store().size() << " of " << expected.store().size();
  const std::uint64_t chunks = InRs->chunksRead() - chunksBefore;
  EXPECT_TRUE(shown.bytes() == expected.bytes());
  // ser2net passes 64 bytes at a time by default: a worker that always keeps up still gets
  // tens of bytes a chunk, one that takes what the socket holds far more.
  EXPECT_LE(chunks * 16, kBytes) << chunks << " chunks for " << kBytes << " bytes";
  form.reset();

  const std::vector<capture::Recording> all = capture::readRecordings(captures);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(readFile(all[0].parts.at(0).base + ".bytes") == sent);
  EXPECT_TRUE(watcher.boxes().empty());
}

TEST_F(RemoteWindowTest, APortThatCannotBeReachedSaysWhy) {
  const int closed = freeLoopbackPort();
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(closed);
  std::filesystem::create_symlink(url, pty.portsFolder() + "/COM8");
  auto first = port::PortStream::open("COM9");  // another client has the served port
  const struct {
    std::vector<std::string> arguments;
    const char* box;
    std::string line;
  } cases[] = {
      {{"8", "9600"},
       "Cannot open file COM8.",
       "porttool: COM8 (" + url + "): connection refused by 127.0.0.1 port " +
           std::to_string(closed) + "\n"},
      {{"9", "9600"},
       "Cannot open file COM9.",
       "porttool: COM9 (" + server->url() +
           "): the server refused the port: Port already in use\n"},
  };
  for (const auto& c : cases) {
    form.reset();
    watcher.clear();
    diagnostics.str("");
    start(c.arguments);
    ASSERT_EQ(watcher.boxes().size(), 1u);
    EXPECT_EQ(watcher.boxes().front().text.toStdString(), c.box);
    EXPECT_EQ(diagnostics.str(), c.line);
    EXPECT_FALSE(PortStream);
    EXPECT_EQ(caption(), QStringLiteral("Porttool"));
  }
}

}  // namespace
}  // namespace porttool::testing
