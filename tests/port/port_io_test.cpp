#include "port/port_stream.h"
#include "port_test_util.h"
#include "support/bytes.h"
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

// A port on a pseudo-terminal, configured as start-up leaves it.
class ConfiguredPort : public ::testing::Test {
 protected:
  void SetUp() override {
    pty_.mapAs("COM1");
    port_ = PortStream::open("COM1");
    ConfigurePort(*port_, 9600);
  }

  EnvGuard env_{{"PORTTOOL_PORTS"}};
  PseudoTerminal pty_;
  std::unique_ptr<PortStream> port_;
};

class PortRead : public ConfiguredPort {};

TEST_F(PortRead, AWaitingByteComesAtOnce) {
  pty_.write("x");
  ASSERT_TRUE(waitForInput(port_->handle(), 1));
  char b = 0;
  std::size_t got = 0;
  EXPECT_LT(elapsedMs([&] { got = port_->Read(&b, 1); }), 40);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(b, 'x');
}

TEST_F(PortRead, AByteArrivingDuringTheWaitEndsIt) {
  std::thread device([&] {
    std::this_thread::sleep_for(15ms);
    pty_.write("y");
  });
  char b = 0;
  std::size_t got = 0;
  const long long ms = elapsedMs([&] { got = port_->Read(&b, 1); });
  device.join();
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(b, 'y');
  EXPECT_LT(ms, 55 + 100);
}

TEST_F(PortRead, OneByteTimesOutAfterAbout55Ms) {
  char b = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t got = 1;
    const long long ms = elapsedMs([&] { got = port_->Read(&b, 1); });
    EXPECT_EQ(got, 0u);
    EXPECT_GE(ms, 45);
    EXPECT_LE(ms, 150);
  }
}

TEST_F(PortRead, TheIntervalEndsAReadShortOfItsCount) {
  // 3 of 10: the 25 ms gap ends it, long before 25 * 10 + 30 ms.
  pty_.write("abc");
  char b[10] = {};
  std::size_t got = 0;
  const long long ms = elapsedMs([&] { got = port_->Read(b, sizeof b); });
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(b, 3), "abc");
  EXPECT_GE(ms, 20);
  EXPECT_LT(ms, 200);
}

TEST_F(PortRead, TheIntervalCountsFromTheLastByte) {
  // Bytes 10 ms apart never leave a gap of 100 ms: the read gathers all of them.
  port_->setTimeouts({100, 0, 5000, 25, 30});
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
    const std::size_t want = got.size() % 3 == 0 ? 1 : sizeof b;
    const std::size_t n = port_->Read(b, std::min(want, sent.size() - got.size()));
    ASSERT_GT(n, 0u);
    got.append(b, n);
  }
  EXPECT_EQ(got, sent);
}

TEST_F(PortRead, ALargeReadSpansSeveralRefills) {
  port_->setTimeouts({500, 0, 10000, 25, 30});
  const std::string sent = pattern(3 * PortStream::kInputBufferSize + 123);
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
  std::size_t got = 1;
  const long long first = elapsedMs([&] { got = port_->Read(&b, 1); });
  device.join();
  EXPECT_EQ(got, 0u);
  EXPECT_LT(first, 1000);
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
  EXPECT_EQ(port_->Read(&b, 1), 1u);
  EXPECT_EQ(b, 'q');
}

TEST_F(PortRead, ZeroBytesAskedForIsNothing) {
  pty_.write("a");
  ASSERT_TRUE(waitForInput(port_->handle(), 1));
  char b = 0;
  EXPECT_EQ(port_->Read(&b, 0), 0u);
  EXPECT_EQ(port_->Read(&b, 1), 1u);
}

class PortWrite : public ConfiguredPort {};

TEST_F(PortWrite, PutsTheExactBytesOnTheLine) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(port_->Write(all.data(), all.size()), all.size());
  EXPECT_EQ(hexBytes(pty_.read(all.size())), hexBytes(all));
  // Single bytes, as the number line sends them.
  for (unsigned char c : {0x0D, 0x00, 0xA8}) EXPECT_EQ(port_->Write(&c, 1), 1u);
  EXPECT_EQ(hexBytes(pty_.read(3)), "0D 00 A8");
  EXPECT_EQ(pty_.readUntilQuiet(100ms), "");
}

TEST_F(PortWrite, ALargeBufferGoesOutWhileTheDeviceReads) {
  const std::string sent = pattern(64 * 1024 + 17);
  std::string received;
  std::thread device([&] { received = pty_.read(sent.size(), 20s); });
  EXPECT_EQ(port_->Write(sent.data(), sent.size()), sent.size());
  device.join();
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

TEST_F(PortWrite, ALineNobodyDrainsEndsTheWriteWithinItsTimeOut) {
  port_->setTimeouts({25, 25, 30, 0, 200});
  const std::string big = pattern(4 << 20);
  std::size_t written = 0;
  const long long ms = elapsedMs([&] { written = port_->Write(big.data(), big.size()); });
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
  EXPECT_GE(ms, 190);
  EXPECT_LT(ms, 1500);

  // The line is full now: a 4-byte write under the standard time-outs ends after 130 ms.
  port_->setTimeouts({25, 25, 30, 25, 30});
  std::size_t more = 1;
  const long long ms4 = elapsedMs([&] { more = port_->Write("abcd", 4); });
  EXPECT_EQ(more, 0u);
  EXPECT_GE(ms4, 120);
  EXPECT_LT(ms4, 600);

  // Without time-outs it takes what fits and does not wait.
  port_->setTimeouts({});
  EXPECT_LT(elapsedMs([&] { more = port_->Write("abcd", 4); }), 40);
  EXPECT_EQ(more, 0u);

  // What did go out arrives intact once the device reads.
  const std::string head = pty_.read(written, 20s);
  EXPECT_EQ(head.size(), written);
  EXPECT_TRUE(head == big.substr(0, written));
}

TEST_F(PortWrite, AHungUpLineWritesNothingAndDoesNotWait) {
  port_->setTimeouts({25, 25, 30, 25, 3000});
  pty_.closeMaster();
  std::size_t written = 1;
  EXPECT_LT(elapsedMs([&] { written = port_->Write("abc", 3); }), 1000);
  EXPECT_EQ(written, 0u);
}

class PortModem : public ConfiguredPort {};

TEST_F(PortModem, ApplyModemLinesSendsBothCommandsDtrFirst) {
  std::vector<ModemCommand> seen;
  port_->setModemHook([&](ModemCommand c) { seen.push_back(c); });
  const struct {
    bool dtr, rts;
    std::vector<ModemCommand> expected;
  } cases[] = {
      {false, false, {ModemCommand::ClrDtr, ModemCommand::ClrRts}},
      {true, false, {ModemCommand::SetDtr, ModemCommand::ClrRts}},
      {false, true, {ModemCommand::ClrDtr, ModemCommand::SetRts}},
      {true, true, {ModemCommand::SetDtr, ModemCommand::SetRts}},
  };
  for (const auto& c : cases) {
    seen.clear();
    ApplyModemLines(*port_, c.dtr, c.rts);
    EXPECT_EQ(seen, c.expected) << "dtr " << c.dtr << " rts " << c.rts;
  }
}

TEST_F(PortModem, ConfigurePortLowersTheLinesPastTheHook) {
  std::vector<ModemCommand> seen;
  port_->setModemHook([&](ModemCommand c) { seen.push_back(c); });
  ConfigurePort(*port_, 9600);
  EXPECT_TRUE(seen.empty());
}

TEST_F(PortModem, APseudoTerminalRefusesTheLinesQuietly) {
  for (bool dtr : {false, true})
    for (bool rts : {false, true}) EXPECT_NO_THROW(ApplyModemLines(*port_, dtr, rts));
  // Nothing reaches the line either.
  EXPECT_EQ(pty_.readUntilQuiet(50ms), "");
}

class PortThreads : public ConfiguredPort {};

TEST_F(PortThreads, ReadAndWriteFlowAtTheSameTime) {
  const std::string inbound = pattern(256 * 1024);
  const std::string outbound = pattern(200 * 1024 + 5).substr(3);
  port_->setTimeouts({25, 25, 30, 25, 30});

  std::string read;
  std::thread reader([&] {
    char b;
    int idle = 0;
    // One byte per call, as the worker reads.
    while (read.size() < inbound.size() && idle < 100) {
      if (port_->Read(&b, 1) == 1) {
        read += b;
        idle = 0;
      } else {
        ++idle;
      }
    }
  });
  std::thread deviceSends([&] { pty_.write(inbound); });
  std::string deviceGot;
  std::thread deviceReads([&] { deviceGot = pty_.read(outbound.size(), 30s); });

  std::size_t written = 0;
  for (std::size_t at = 0; at < outbound.size(); at += 1000) {
    const std::size_t n = std::min<std::size_t>(1000, outbound.size() - at);
    written += port_->Write(outbound.data() + at, n);
  }
  deviceSends.join();
  deviceReads.join();
  reader.join();
  EXPECT_EQ(written, outbound.size());
  EXPECT_EQ(read.size(), inbound.size());
  EXPECT_TRUE(read == inbound);
  EXPECT_EQ(deviceGot.size(), outbound.size());
  EXPECT_TRUE(deviceGot == outbound);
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
