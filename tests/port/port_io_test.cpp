/*
 * Checks a port's reads, writes, modem lines and threading against a pseudo-terminal, with the
 * test playing the device on the other side. ConfiguredPort maps COM1 to that terminal, then opens
 * and configures it, so a test body starts with a port ready for use. Tests that need other limits
 * call setTimeouts, whose five numbers are milliseconds in this order: gap between bytes, read
 * time per byte, fixed read time, write time per byte, fixed write time. With 25 per byte and 30
 * fixed, a one-byte read may take 25 × 1 + 30 = 55 ms.
 */
#include "port/port_stream.h"
#include "port_test_util.h"
#include "support/bytes.h"
#include "support/port_cases.h"
#include "support/pseudo_terminal.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace porttool::port {
namespace {

using namespace std::chrono_literals;
using testing::elapsedMs;
using testing::EnvGuard;
using testing::hexBytes;
using testing::pattern;
using testing::PseudoTerminal;
using testing::waitForInput;

// Whether `count` bytes the device wrote wait for the port to read.
testing::ArrivedFn arrivedAt(const PortStream& port) {
  // The function returned holds a reference to the port, so it must not be used after the port is
  // gone.
  return
      [&port](std::size_t count) { return waitForInput(port.handle(), static_cast<int>(count)); };
}

// A port on a pseudo-terminal, configured as start-up leaves it.
class ConfiguredPort : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name has to be mapped before open looks it up.
    pty_.mapAs("COM1");
    port_ = PortStream::open("COM1", modem_.calls());
    ConfigurePort(*port_, 9600);
  }

  EnvGuard env_{{"PORTTOOL_PORTS"}};
  PseudoTerminal pty_;
  testing::ModemRecorder modem_{false};  // the system's call until a test records
  // Declared last and so destroyed first, while the terminal and the modem calls handed to open
  // still exist.
  std::unique_ptr<PortStream> port_;
};

class PortRead : public ConfiguredPort {};

TEST_F(PortRead, AWaitingByteComesAtOnce) {
  testing::expectAWaitingByteComesAtOnce(*port_, pty_, arrivedAt(*port_));
}

TEST_F(PortRead, AByteArrivingDuringTheWaitEndsIt) {
  std::thread device([&] {
    std::this_thread::sleep_for(15ms);
    pty_.write("y");
  });
  char b = 0;
  std::size_t got = 0;
  // A time-out would return 0, so the count and the byte show what ended the wait. The time bound
  // is the 55 ms limit plus 100 ms of slack.
  const long long ms = elapsedMs([&] { got = port_->Read(&b, 1); });
  device.join();
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(b, 'y');
  EXPECT_LT(ms, 55 + 100);
}

TEST_F(PortRead, OneByteTimesOutAfterAbout55Ms) {
  testing::expectOneByteTimesOut(*port_, 150);
}

TEST_F(PortRead, TheIntervalEndsAReadShortOfItsCount) {
  testing::expectTheIntervalEndsAShortRead(*port_, pty_, arrivedAt(*port_));
}

TEST_F(PortRead, TheIntervalCountsFromTheLastByte) {
  // Bytes 10 ms apart never leave a gap of 100 ms: the read gathers all of them.
  port_->setTimeouts({100, 0, 5000, 25, 30});
  // Eight bytes take about 80 ms, then the line falls silent. The 100 ms gap ends the read with 8
  // of the 32 bytes asked for, long before the 5000 ms limit.
  const std::string sent = "12345678";
  std::thread device([&] {
    for (char c : sent) {
      pty_.write(std::string(1, c));
      std::this_thread::sleep_for(10ms);
    }
  });
  char b[32] = {};
  const std::size_t got = port_->Read(b, sizeof b);
  device.join();
  EXPECT_EQ(std::string(b, got), sent);
}

TEST_F(PortRead, TheTotalLimitCutsASteadyStream) {
  // With a byte every 5 ms the 1000 ms gap can't occur, and 10000 bytes would take 50 s. That
  // leaves the fixed 150 ms, as the time per byte is 0.
  port_->setTimeouts({1000, 0, 150, 25, 30});
  std::atomic<bool> stop{false};
  std::thread device([&] {
    while (!stop) {
      pty_.write("s");
      std::this_thread::sleep_for(5ms);
    }
  });
  std::vector<char> b(10000);
  std::size_t got = 0;
  const long long ms = elapsedMs([&] { got = port_->Read(b.data(), b.size()); });
  // Must come before the join, or the device thread would write for ever.
  stop = true;
  device.join();
  EXPECT_GT(got, 0u);
  EXPECT_LT(got, b.size());
  EXPECT_GE(ms, 140);
  EXPECT_LT(ms, 600);
}

TEST_F(PortRead, ServesLaterReadsFromWhatOneReadFetched) {
  const std::string sent = pattern(1000);
  pty_.write(sent);
  ASSERT_TRUE(waitForInput(port_->handle(), 1000));
  std::string got;
  char b[7];
  // One-byte and small reads come out of the own buffer, in order, none lost or doubled.
  while (got.size() < sent.size()) {
    // Mixes the sizes: at 0 bytes it asks for 1, at 1 for 7, at 8 for 7, at 15 for 1 again.
    const std::size_t want = got.size() % 3 == 0 ? 1 : sizeof b;
    // Capped at what is left, since asking for more at the end would run into the time-out.
    const std::size_t n = port_->Read(b, std::min(want, sent.size() - got.size()));
    ASSERT_GT(n, 0u);
    got.append(b, n);
  }
  EXPECT_EQ(got, sent);
}

TEST_F(PortRead, ALargeReadSpansSeveralRefills) {
  port_->setTimeouts({500, 0, 10000, 25, 30});
  const std::string sent = pattern(3 * PortStream::kInputBufferSize + 123);
  // Written from a thread of its own because the terminal may not hold it all, and the write then
  // needs the reads below to go on.
  std::thread device([&] { pty_.write(sent); });
  std::string got(sent.size(), '\0');
  std::size_t total = 0;
  while (total < got.size()) {
    const std::size_t n = port_->Read(got.data() + total, got.size() - total);
    if (n == 0) break;
    total += n;
  }
  device.join();
  EXPECT_EQ(total, sent.size());
  // Compared as a bool so that a failure doesn't print both long strings.
  EXPECT_TRUE(got == sent);
}

TEST_F(PortRead, AHangUpEndsReadsAtOnce) {
  // With a long time-out, only the hang-up can make these quick.
  port_->setTimeouts({25, 25, 3000, 25, 30});
  std::thread device([&] {
    std::this_thread::sleep_for(50ms);
    pty_.closeMaster();
  });
  char b = 0;
  // Starts at 1 so that the 0 expected below must come from Read.
  std::size_t got = 1;
  const long long first = elapsedMs([&] { got = port_->Read(&b, 1); });
  device.join();
  EXPECT_EQ(got, 0u);
  EXPECT_LT(first, 1000);
  // Twenty reads that each waited their 25 + 3000 ms would take a minute.
  const long long again = elapsedMs([&] {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(port_->Read(&b, 1), 0u);
  });
  EXPECT_LT(again, 1000);
}

TEST_F(PortRead, WithoutTimeOutsReadsOnlyWhatWaits) {
  // A port never configured has all time-outs 0: no wait, whatever the line's VMIN.
  port_->setTimeouts({});
  char b[8] = {};
  std::size_t got = 1;
  // The bound of 40 ms lies below the 55 ms a configured port would wait.
  EXPECT_LT(elapsedMs([&] { got = port_->Read(b, 1); }), 40);
  EXPECT_EQ(got, 0u);
  pty_.write("ab");
  ASSERT_TRUE(waitForInput(port_->handle(), 2));
  EXPECT_EQ(port_->Read(b, sizeof b), 2u);
  EXPECT_EQ(std::string(b, 2), "ab");
}

TEST_F(PortRead, AVminZeroLineStillWaitsForTheTimeOut) {
  // Left with VMIN 0 by someone else, read() says 0 for "nothing yet": that is no hang-up.
  termios t{};
  tcgetattr(port_->handle(), &t);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  tcsetattr(port_->handle(), TCSANOW, &t);
  char b = 0;
  std::size_t got = 1;
  const long long ms = elapsedMs([&] { got = port_->Read(&b, 1); });
  EXPECT_EQ(got, 0u);
  EXPECT_GE(ms, 45);
  pty_.write("q");
  // No wait for input first: the read itself waits for the byte, which shows that the earlier 0
  // didn't mark the line as ended.
  EXPECT_EQ(port_->Read(&b, 1), 1u);
  EXPECT_EQ(b, 'q');
}

TEST_F(PortRead, ZeroBytesAskedForIsNothing) {
  pty_.write("a");
  ASSERT_TRUE(waitForInput(port_->handle(), 1));
  char b = 0;
  // The byte must still be there for the next read.
  EXPECT_EQ(port_->Read(&b, 0), 0u);
  EXPECT_EQ(port_->Read(&b, 1), 1u);
}

class PortWrite : public ConfiguredPort {};

TEST_F(PortWrite, PutsTheExactBytesOnTheLine) {
  std::string all;
  // Every value, so that a line still translating output, say newline into carriage return and
  // newline, would show.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(port_->Write(all.data(), all.size()), all.size());
  EXPECT_EQ(hexBytes(pty_.read(all.size())), hexBytes(all));
  testing::expectSingleBytesOnTheLine(*port_, pty_);
}

TEST_F(PortWrite, ALargeBufferGoesOutWhileTheDeviceReads) {
  testing::expectALargeBufferGoesOut(*port_, pty_);
}

TEST_F(PortWrite, ALineNobodyDrainsEndsTheWriteWithinItsTimeOut) {
  // 4 MiB, far more than a pseudo-terminal holds unread.
  const std::string big = pattern(4 << 20);
  const std::size_t written = testing::fillTheLine(*port_, big, 190, 1500);

  // The line is full now: a 4-byte write under the standard time-outs ends after 130 ms.
  port_->setTimeouts({25, 25, 30, 25, 30});
  std::size_t more = 1;
  // Four bytes may take 25 × 4 + 30 = 130 ms; the lower bound leaves 10 ms for the clock.
  const long long ms4 = elapsedMs([&] { more = port_->Write("abcd", 4); });
  EXPECT_EQ(more, 0u);
  EXPECT_GE(ms4, 120);
  EXPECT_LT(ms4, 600);

  // Without time-outs it takes what fits and does not wait.
  port_->setTimeouts({});
  EXPECT_LT(elapsedMs([&] { more = port_->Write("abcd", 4); }), 40);
  EXPECT_EQ(more, 0u);

  // Both short writes put nothing on the line, so what the device finds is still the head of `big`
  // alone.
  testing::expectTheHeadArrives(pty_, big, written);
}

TEST_F(PortWrite, AHungUpLineWritesNothingAndDoesNotWait) {
  // A write of 3 bytes could now wait 25 × 3 + 3000 = 3075 ms, so ending within a second shows
  // that the hang-up was noticed.
  port_->setTimeouts({25, 25, 30, 25, 3000});
  pty_.closeMaster();
  std::size_t written = 1;
  EXPECT_LT(elapsedMs([&] { written = port_->Write("abc", 3); }), 1000);
  EXPECT_EQ(written, 0u);
}

class PortModem : public ConfiguredPort {};

TEST_F(PortModem, ApplyModemLinesSendsBothCommandsDtrFirst) {
  testing::expectModemLinesDtrFirst(*port_, modem_);
}

TEST_F(PortModem, ConfigurePortLowersTheLinesPastTheHook) {
  // Recording starts after SetUp's own ConfigurePort. The second one leaves the record empty, so
  // it doesn't go through the calls given to open.
  modem_.record(true);
  ConfigurePort(*port_, 9600);
  EXPECT_TRUE(modem_.take().empty());
}

TEST_F(PortModem, APseudoTerminalRefusesTheLinesQuietly) {
  for (bool dtr : {false, true})
    for (bool rts : {false, true}) EXPECT_NO_THROW(ApplyModemLines(*port_, dtr, rts));
  // Nothing reaches the line either.
  EXPECT_EQ(pty_.readUntilQuiet(50ms), "");
}

class PortThreads : public ConfiguredPort {};

TEST_F(PortThreads, ReadAndWriteFlowAtTheSameTime) {
  port_->setTimeouts({25, 25, 30, 25, 30});
  testing::expectReadAndWriteFlowTogether(*port_, pty_, 256 * 1024, 200 * 1024 + 2);
}

TEST_F(PortThreads, AWriteDoesNotWaitForAReadUnderWay) {
  port_->setTimeouts({25, 25, 3000, 25, 30});
  std::atomic<bool> reading{false};
  std::thread reader([&] {
    char b;
    reading = true;
    port_->Read(&b, 1);  // ends with the byte below
  });
  while (!reading) std::this_thread::yield();
  // The flag is set just before Read is called; the pause lets the reader get into its wait, which
  // can last 3025 ms. A write held up by it would miss the 500 ms bound.
  std::this_thread::sleep_for(50ms);
  std::size_t written = 0;
  EXPECT_LT(elapsedMs([&] { written = port_->Write("w", 1); }), 500);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(pty_.read(1), "w");
  pty_.write("r");
  reader.join();
}

}  // namespace
}  // namespace porttool::port
