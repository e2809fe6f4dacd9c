// The port on Windows, against a pseudo-terminal that Wine maps as the COM port (the device host,
// support/wine_device.h): the exact bytes, the line settings the program leaves on the terminal,
// the time-outs, the device going and coming back.
#include "port/port_stream.h"
#include "port/port_writer.h"
#include "port/win/port_changes.h"
#include "support/bytes.h"
#include "support/port_broadcast.h"
#include "support/port_cases.h"
#include "support/wait.h"
#include "support/wine_device.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace porttool::port {
namespace {

using namespace std::chrono_literals;
using testing::elapsedMs;
using testing::hexBytes;
using testing::LineSettings;
using testing::pattern;
using testing::sleepUntil;
using testing::WineDevice;

// A port name of this test's own, from COM10 up: tests of other programs of the run map their own
// names, and the ones of two digits and more are the ones that need the device namespace.
std::string ownPortName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::size_t hash =
      std::hash<std::string>{}(std::string(info->test_suite_name()) + "." + info->name());
  return "COM" + std::to_string(10 + hash % 240);
}

class WinePort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WineDevice::available()) GTEST_SKIP() << WineDevice::unavailableReason();
    device_ = std::make_unique<WineDevice>();
    name_ = ownPortName();
    device_->mapAs(name_);
  }

  std::unique_ptr<PortStream> openConfigured(std::int32_t speed = 9600) {
    auto port = PortStream::open(name_, modem_.calls());
    ConfigurePort(*port, speed);
    return port;
  }

  static DCB lineOf(PortStream& port) {
    DCB line{};
    line.DCBlength = sizeof line;
    EXPECT_TRUE(GetCommState(static_cast<HANDLE>(port.handle()), &line));
    return line;
  }

  std::unique_ptr<WineDevice> device_;
  std::string name_;
  testing::ModemRecorder modem_{false};  // the system's call until a test records
};

// --- Opening --------------------------------------------------------------------------------

class PortWindowsOpen : public WinePort {};

TEST_F(PortWindowsOpen, EveryPortOpensThroughTheDeviceNamespaceAndKeepsItsName) {
  for (const char* name : {"COM1", "COM9", "COM10", "COM99", "COM123"}) {
    WineDevice device;
    device.mapAs(name);
    auto port = PortStream::open(name);
    EXPECT_EQ(port->name(), name);
    ConfigurePort(*port, 9600);
    EXPECT_EQ(port->Write("ok", 2), 2u) << name;
    EXPECT_EQ(device.read(2, 5s), "ok") << name;
  }
}

TEST_F(PortWindowsOpen, NoSuchPortIsCannotOpenFileWithTheDevicesName) {
  try {
    PortStream::open("COM251");
    FAIL() << "opened";
  } catch (const OpenError& e) {
    EXPECT_STREQ(e.what(), "Cannot open file COM251");
    EXPECT_EQ(e.device(), "\\\\.\\COM251");
    EXPECT_EQ(e.reason(), "no such port");
  }
}

TEST_F(PortWindowsOpen, NamesThatAreNoSinglePortAreRefused) {
  for (const std::string& name :
       {"COM" + name_.substr(3) + "\\..\\" + name_, "COM/" + name_,
        std::string("COM") + '\0' + name_.substr(3), std::string("COM"), std::string("COMX")}) {
    try {
      PortStream::open(name);
      ADD_FAILURE() << "opened " << hexBytes(name);
    } catch (const OpenError& e) {
      // The message is a C string: a NUL ends it there.
      EXPECT_EQ(std::string(e.what()), ("Cannot open file " + name).c_str());
    }
  }
}

TEST_F(PortWindowsOpen, ADeviceThatIsNoSerialPortIsRefused) {
  const std::string other = "COM" + std::to_string(std::stoi(name_.substr(3)) + 1);
  device_->mapOther(other, "/dev/null");
  try {
    PortStream::open(other);
    FAIL() << "opened /dev/null";
  } catch (const OpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + other);
    EXPECT_EQ(e.reason(), "not a serial port");
  }
}

TEST_F(PortWindowsOpen, ASecondOpenOfAPortInUseIsRefused) {
  auto first = PortStream::open(name_);
  try {
    auto second = PortStream::open(name_);
    if (WineDevice::underWine())
      GTEST_SKIP() << "Wine does not refuse a second open of a port opened without sharing";
    FAIL() << "the port opened twice";
  } catch (const OpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + name_);
  }
}

// --- Line settings --------------------------------------------------------------------------

class PortWindowsConfigure : public WinePort {};

TEST_F(PortWindowsConfigure, LeavesARawEightNOneLineWithoutFlowControl) {
  auto port = PortStream::open(name_);
  device_->messUpTheLine();
  // A pseudo-terminal keeps 8 data bits and no parity whatever it is told; the rest is messed up.
  const LineSettings before = device_->lineSettings();
  ASSERT_EQ(before.lflag.count("ICANON"), 1u) << before.text;
  ASSERT_EQ(before.outputSpeed, 1200u) << before.text;
  ConfigurePort(*port, 9600);

  const LineSettings s = device_->lineSettings();
  SCOPED_TRACE(s.text);
  EXPECT_EQ(s.dataBits, 8);
  EXPECT_EQ(s.outputSpeed, 9600u);
  // Wine's driver sets the output rate only, and leaves an input rate of its own (Linux's CIBAUD)
  // that a terminal program set; a Windows driver keeps one rate.
  if (!WineDevice::underWine()) {
    EXPECT_EQ(s.inputSpeed, 9600u);
  }
  for (const char* flag : {"PARENB", "PARODD", "CSTOPB", "CRTSCTS"})
    EXPECT_EQ(s.cflag.count(flag), 0u) << flag;
  for (const char* flag : {"CLOCAL", "CREAD"}) EXPECT_EQ(s.cflag.count(flag), 1u) << flag;
  // (IXANY, which Wine leaves, does nothing without IXON.)
  for (const char* flag : {"IXON", "IXOFF", "ISTRIP", "INLCR", "IGNCR", "ICRNL", "PARMRK"})
    EXPECT_EQ(s.iflag.count(flag), 0u) << flag;
  EXPECT_EQ(s.oflag.count("OPOST"), 0u);
  for (const char* flag : {"ICANON", "ECHO", "ISIG", "IEXTEN"})
    EXPECT_EQ(s.lflag.count(flag), 0u) << flag;

  // What the driver keeps: Table 1's five settings and the time-outs, as Windows reads them back.
  const DCB line = lineOf(*port);
  EXPECT_EQ(line.BaudRate, 9600u);
  EXPECT_EQ(line.ByteSize, 8);
  EXPECT_EQ(line.Parity, NOPARITY);
  EXPECT_EQ(line.StopBits, ONESTOPBIT);
  EXPECT_EQ(line.fBinary, 1u);
  const std::pair<const char*, DWORD> clear[] = {
      {"fParity", line.fParity},
      {"fOutxCtsFlow", line.fOutxCtsFlow},
      {"fOutxDsrFlow", line.fOutxDsrFlow},
      {"fDsrSensitivity", line.fDsrSensitivity},
      {"fTXContinueOnXoff", line.fTXContinueOnXoff},
      {"fOutX", line.fOutX},
      {"fInX", line.fInX},
      {"fErrorChar", line.fErrorChar},
      {"fNull", line.fNull},
      {"fAbortOnError", line.fAbortOnError},
  };
  for (const auto& [flag, value] : clear) EXPECT_EQ(value, 0u) << flag;
  // Wine makes the DCB up from the terminal's settings and reports the lines as under the
  // driver's control; it has no DTR or RTS of a pseudo-terminal to act on either way.
  if (!WineDevice::underWine()) {
    EXPECT_EQ(line.fDtrControl, 0u);
    EXPECT_EQ(line.fRtsControl, 0u);
  }
  COMMTIMEOUTS t{};
  ASSERT_TRUE(GetCommTimeouts(static_cast<HANDLE>(port->handle()), &t));
  EXPECT_EQ(t.ReadIntervalTimeout, 25u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 25u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 30u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 25u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 30u);
  const Timeouts kept = port->timeouts();
  EXPECT_EQ(kept.readInterval, 25);
  EXPECT_EQ(kept.readConstant, 30);
  EXPECT_EQ(kept.writeMultiplier, 25);
}

TEST_F(PortWindowsConfigure, ClosingGivesThePortBackAsItWasFound) {
  device_->messUpTheLine();
  const LineSettings found = device_->lineSettings();
  ASSERT_EQ(found.outputSpeed, 1200u) << found.text;
  {
    auto port = openConfigured(115200);
    ASSERT_EQ(device_->lineSettings().outputSpeed, 115200u);
  }
  const LineSettings after = device_->lineSettings();
  SCOPED_TRACE(after.text);
  EXPECT_EQ(after.outputSpeed, 1200u);
  EXPECT_EQ(after.dataBits, found.dataBits);
  for (const char* flag : {"PARENB", "CSTOPB"})
    EXPECT_EQ(after.cflag.count(flag), found.cflag.count(flag)) << flag;
}

TEST_F(PortWindowsConfigure, StandardSpeedsReachTheLine) {
  auto port = PortStream::open(name_);
  for (std::uint32_t speed : {300u, 1200u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u}) {
    ConfigurePort(*port, static_cast<std::int32_t>(speed));
    const LineSettings s = device_->lineSettings();
    EXPECT_EQ(s.outputSpeed, speed) << s.text;
    EXPECT_EQ(s.inputSpeed, speed) << s.text;
    EXPECT_EQ(lineOf(*port).BaudRate, speed);
    EXPECT_EQ(port->lineSpeed(), speed);
  }
}

TEST_F(PortWindowsConfigure, AnySpeedIsHandedToTheDriverAsItIs) {
  auto port = PortStream::open(name_);
  // -1 goes over as 4294967295; what the driver makes of a rate is its own affair, and it
  // refuses quietly what it can't do. (Wine, on a pseudo-terminal, leaves each of these at 38400:
  // the line a custom rate would build on.)
  for (const std::int32_t speed : {12345, 250000, 1, -1}) {
    EXPECT_NO_THROW(ConfigurePort(*port, speed));
    EXPECT_EQ(port->timeouts().readConstant, 30) << speed;
    EXPECT_EQ(device_->lineSettings().dataBits, 8) << speed;
    // Taken or refused, the port tells the rate the line is at.
    EXPECT_EQ(port->lineSpeed(), lineOf(*port).BaudRate) << speed;
  }
}

TEST_F(PortWindowsConfigure, EveryByteValuePassesUnchanged) {
  auto port = PortStream::open(name_);
  device_->messUpTheLine();
  ConfigurePort(*port, 115200);
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  all += std::string("\r\n\r\x11\x13\xff\x00\xff", 8);

  device_->write(all);
  port->setTimeouts({200, 0, 3000, 25, 30});
  std::string got(all.size(), '\0');
  EXPECT_EQ(port->Read(got.data(), got.size()), all.size());
  EXPECT_EQ(hexBytes(got), hexBytes(all));

  EXPECT_EQ(port->Write(all.data(), all.size()), all.size());
  EXPECT_EQ(hexBytes(device_->read(all.size(), 5s)), hexBytes(all));
}

TEST_F(PortWindowsConfigure, DiscardsWhatWaitedBeforeIt) {
  auto port = PortStream::open(name_);
  device_->write("before");
  ASSERT_TRUE(sleepUntil([&] { return device_->waitingForProgram() == 6; }));
  ConfigurePort(*port, 9600);
  char b[16];
  EXPECT_EQ(port->Read(b, 1), 0u);
  device_->write("Z");
  ASSERT_EQ(port->Read(b, 1), 1u);
  EXPECT_EQ(b[0], 'Z');
}

// --- Reading and writing --------------------------------------------------------------------

class PortWindowsIo : public WinePort {
 protected:
  void SetUp() override {
    WinePort::SetUp();
    if (IsSkipped()) return;
    port_ = openConfigured();
  }

  // Whether `count` bytes the device wrote are in the terminal, for the driver to read.
  testing::ArrivedFn arrived() {
    return [this](std::size_t count) {
      return sleepUntil([&] { return device_->waitingForProgram() == count; });
    };
  }

  std::unique_ptr<PortStream> port_;
};

TEST_F(PortWindowsIo, OneByteTimesOutAfterAbout55Ms) {
  testing::expectOneByteTimesOut(*port_, 250);
}

TEST_F(PortWindowsIo, AWaitingByteComesAtOnce) {
  testing::expectAWaitingByteComesAtOnce(*port_, *device_, arrived());
}

TEST_F(PortWindowsIo, TheIntervalEndsAReadShortOfItsCount) {
  testing::expectTheIntervalEndsAShortRead(*port_, *device_, arrived());
}

TEST_F(PortWindowsIo, PutsTheExactBytesOnTheLine) {
  testing::expectALargeBufferGoesOut(*port_, *device_);
  testing::expectSingleBytesOnTheLine(*port_, *device_);
}

TEST_F(PortWindowsIo, ALineNobodyDrainsEndsTheWriteWithinItsTimeOut) {
  const std::string big = pattern(4 << 20);
  const std::size_t written = testing::fillTheLine(*port_, big, 150, 2000);
  testing::expectTheHeadArrives(*device_, big, written);
}

TEST_F(PortWindowsIo, ReadAndWriteFlowAtTheSameTime) {
  testing::expectReadAndWriteFlowTogether(*port_, *device_, 64 * 1024, 50 * 1024 + 2);
}

TEST_F(PortWindowsIo, TheWriterSendsPartsInOrder) {
  PortWriter writer(*port_);
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    const std::string part = "part" + std::to_string(i) + "\r";
    expected += part;
    writer.send(part);
  }
  EXPECT_EQ(device_->read(expected.size(), 10s), expected);
  EXPECT_EQ(writer.stop(), 0u);
}

// The worker's loop: a wait for input, then the waiting bytes one Read at a time, until `count`
// have come or nothing comes for `quiet`.
std::string receiveAsTheWorker(PortStream& port, std::size_t count,
                               std::chrono::milliseconds quiet = 5s) {
  std::string got;
  std::atomic<bool> done{false};
  std::atomic<std::size_t> size{0};
  std::thread watchdog([&] {
    std::size_t seen = 0;
    auto last = std::chrono::steady_clock::now();
    while (!done) {
      std::this_thread::sleep_for(20ms);
      if (size != seen) {
        seen = size;
        last = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last > quiet) {
        port.wake();
        last = std::chrono::steady_clock::now();
      }
    }
  });
  char b = 0;
  while (got.size() < count && port.wait(true) == PortEvent::Input) {
    if (port.Read(&b, 1) != 1) continue;
    got += b;
    size = got.size();
  }
  done = true;
  watchdog.join();
  return got;
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

TEST_F(PortWindowsIo, AFloodComesWholeInFewReads) {
  const std::string flood = randomBytes(2 << 20, 7);
  const PortCounters before = port_->counters();
  std::thread device([&] { device_->write(flood); });
  const std::string got = receiveAsTheWorker(*port_, flood.size());
  device.join();
  ASSERT_EQ(got.size(), flood.size());
  EXPECT_TRUE(got == flood) << "the bytes differ";
  const PortCounters after = port_->counters();
  const std::uint64_t reads = after.systemReads - before.systemReads;
  EXPECT_EQ(after.bytesRead - before.bytesRead, flood.size());
  // One request takes everything waiting: at most one read for a hundred bytes.
  EXPECT_LE(reads, flood.size() / 100) << reads << " reads";
  EXPECT_EQ(after.overruns, 0u);
}

// Wake-ups at any moment of a stream, and pauses between them: whatever request is outstanding
// when one comes (a wait for input, a read that waits for a byte), every byte arrives once and
// in order. Many rounds, as a wake-up meets a byte arriving only now and then.
TEST_F(PortWindowsIo, WakeUpsAndPausesDuringAStreamLoseAndDoubleNothing) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (unsigned round = 0; round < 40; ++round) {
    const std::string sent = randomBytes(12000, round);
    std::thread device([&] {
      std::mt19937 random(round);
      for (std::size_t at = 0; at < sent.size();) {
        const std::size_t piece = 1 + random() % 120;
        device_->write(std::string_view(sent).substr(at, piece));
        at += piece;
        if (random() % 4 == 0) std::this_thread::sleep_for(1ms);
      }
    });
    std::atomic<bool> done{false};
    std::thread waker([&] {
      std::mt19937 random(round + 1000);
      while (!done) {
        port_->wake();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
      }
    });
    std::string got;
    char chunk[4096];
    for (unsigned turn = 0; got.size() < sent.size(); ++turn) {
      if (std::chrono::steady_clock::now() > deadline) break;
      // Two waits for input, then a paused one: the worker's toggling.
      const PortEvent event = port_->wait(turn % 3 != 2);
      ASSERT_NE(event, PortEvent::Gone) << "round " << round;
      if (event != PortEvent::Input) continue;
      if (port_->Read(chunk, 1) != 1) continue;
      got += chunk[0];
      if (const std::size_t more = std::min(port_->buffered(), sizeof chunk); more > 0)
        got.append(chunk, port_->Read(chunk, more));
    }
    done = true;
    waker.join();
    device.join();
    ASSERT_EQ(got.size(), sent.size()) << "round " << round;
    ASSERT_TRUE(got == sent) << "round " << round << ": bytes out of order";
    // Nothing is left over for the next round.
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(port_->buffered(), 0u) << "round " << round;
  }
}

// A Read straight after a wait that a wake-up ended, while the wait's own request may still be
// outstanding: the bytes come in order, none twice.
TEST_F(PortWindowsIo, AReadAfterAWakeUpTakesTheBytesInOrder) {
  std::thread waker([&] {
    std::this_thread::sleep_for(200ms);
    port_->wake();
  });
  ASSERT_EQ(port_->wait(true), PortEvent::Woken);
  waker.join();
  device_->write("xyz");
  char b[8] = {};
  std::size_t got = port_->Read(b, 3);
  if (got < 3) got += port_->Read(b + got, 3 - got);
  EXPECT_EQ(std::string(b, got), "xyz");
  device_->write("w");
  EXPECT_EQ(port_->wait(true), PortEvent::Input);
  EXPECT_EQ(port_->Read(b, 8), 1u);
  EXPECT_EQ(b[0], 'w');
}

TEST_F(PortWindowsIo, ATrickleComesByteForByte) {
  std::string sent;
  std::thread device([&] {
    for (int b = 0; b < 256; b += 17) {
      const std::string one(1, static_cast<char>(b));
      sent += one;
      device_->write(one);
      std::this_thread::sleep_for(15ms);
    }
  });
  const std::string got = receiveAsTheWorker(*port_, 16);
  device.join();
  EXPECT_EQ(hexBytes(got), hexBytes(sent));
}

TEST_F(PortWindowsIo, AnIdlePortWakesNobody) {
  // A first wait finds out how the driver tells of input (events, or a read that waits).
  port_->wake();
  ASSERT_EQ(port_->wait(true), PortEvent::Woken);
  std::thread settle([&] {
    std::this_thread::sleep_for(300ms);
    port_->wake();
  });
  ASSERT_EQ(port_->wait(true), PortEvent::Woken);
  settle.join();

  std::thread waker([&] {
    std::this_thread::sleep_for(1500ms);
    port_->wake();
  });
  const PortCounters before = port_->counters();
  EXPECT_EQ(port_->wait(true), PortEvent::Woken);
  waker.join();
  // Only the wake-up itself ended the wait: no slices, no probes while nothing came; at most the
  // one request that waited for a byte.
  const PortCounters after = port_->counters();
  EXPECT_EQ(after.wakeUps - before.wakeUps, 1u);
  EXPECT_LE(after.systemReads - before.systemReads, 1u);
}

TEST_F(PortWindowsIo, ReceptionGoesOnWhileASendIsHeldUp) {
  // Nobody drains the line: the write waits for its whole time-out.
  port_->setTimeouts({25, 25, 30, 0, 3000});
  const std::string big = pattern(4 << 20);
  std::atomic<bool> writing{true};
  std::size_t written = 0;
  std::thread sender([&] {
    written = port_->Write(big.data(), big.size());
    writing = false;
  });
  std::this_thread::sleep_for(300ms);
  device_->write("while sending");
  const std::string got = receiveAsTheWorker(*port_, 13);
  EXPECT_EQ(got, "while sending");
  EXPECT_TRUE(writing.load()) << "the send ended before the reception could be seen";
  sender.join();
  EXPECT_LT(written, big.size());
}

TEST_F(PortWindowsIo, ModemCommandsAndPurgesDoNotWaitForARead) {
  port_->setTimeouts({0, 0, 3000, 25, 30});
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char b[64];
    port_->Read(b, sizeof b);
    reading = false;
  });
  std::this_thread::sleep_for(200ms);
  const long long ms = elapsedMs([&] {
    ApplyModemLines(*port_, true, true);
    ApplyModemLines(*port_, false, false);
    port_->purgeOutput();
  });
  EXPECT_LT(ms, 500);
  EXPECT_TRUE(reading.load()) << "the read ended before the commands could be seen";
  reader.join();
  EXPECT_TRUE(port_->present());
}

TEST_F(PortWindowsIo, CancellingWritesEndsALongSendAtOnce) {
  port_->setTimeouts({25, 25, 30, 0, 20000});
  const std::string big = pattern(4 << 20);
  std::size_t written = big.size();
  std::thread sender([&] { written = port_->Write(big.data(), big.size()); });
  std::this_thread::sleep_for(300ms);
  const long long ms = elapsedMs([&] {
    port_->cancelWrites();
    sender.join();
  });
  EXPECT_LT(ms, 1000);
  EXPECT_LT(written, big.size());
  EXPECT_TRUE(port_->present()) << "a cancel is no sign of the device";
  EXPECT_EQ(port_->Write("x", 1), 0u);
  // And the port closes at once with it.
  EXPECT_LT(elapsedMs([&] { port_.reset(); }), 1000);
}

// --- Modem lines ----------------------------------------------------------------------------

class PortWindowsModem : public WinePort {};

TEST_F(PortWindowsModem, ApplyModemLinesSendsBothCommandsDtrFirst) {
  testing::expectModemLinesDtrFirst(*openConfigured(), modem_);
}

TEST(PortWindowsModemLines, ReachALoopbackPlug) {
  if (WineDevice::underWine())
    GTEST_SKIP() << "a pseudo-terminal has no modem lines: what Wine's EscapeCommFunction does "
                    "to it can't be seen";
  const char* name = std::getenv("PORTTOOL_LOOPBACK_PORT");
  if (!name || !*name)
    GTEST_SKIP() << "needs a port with a loopback plug (DTR to DSR, RTS to CTS), named in "
                    "PORTTOOL_LOOPBACK_PORT (e.g. COM3)";
  auto port = PortStream::open(name);
  ConfigurePort(*port, 9600);
  const struct {
    bool dtr, rts;
  } cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
  for (const auto& c : cases) {
    ApplyModemLines(*port, c.dtr, c.rts);
    Sleep(20);
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(static_cast<HANDLE>(port->handle()), &status));
    EXPECT_EQ((status & MS_DSR_ON) != 0, c.dtr) << "dtr " << c.dtr;
    EXPECT_EQ((status & MS_CTS_ON) != 0, c.rts) << "rts " << c.rts;
  }
}

// --- The device going and coming back -------------------------------------------------------

class PortWindowsGone : public WinePort {
 protected:
  // The worker's wait, on a thread that takes what comes as the worker would.
  PortEvent waitUntilSomething(PortStream& port, bool forInput, std::string* into = nullptr) {
    for (;;) {
      const PortEvent e = port.wait(forInput);
      if (e != PortEvent::Input) return e;
      char b = 0;
      if (port.Read(&b, 1) == 1 && into) *into += b;
    }
  }
};

TEST_F(PortWindowsGone, TheDeviceGoesWhileReceivingAndComesBackWithTheSameLine) {
  auto port = openConfigured(115200);
  modem_.record(true);
  ApplyModemLines(*port, true, false);

  std::string received;
  device_->write("before");
  ASSERT_TRUE(sleepUntil([&] { return device_->waitingForProgram() == 6; }));
  std::atomic<bool> goneSeen{false};
  std::thread reader([&] {
    if (waitUntilSomething(*port, true, &received) == PortEvent::Gone) goneSeen = true;
  });
  ASSERT_TRUE(sleepUntil([&] { return received.size() == 6; }));
  device_->hangUp();
  ASSERT_TRUE(sleepUntil([&] { return goneSeen.load(); }, 5s));
  reader.join();
  EXPECT_EQ(received, "before");
  EXPECT_FALSE(port->present());
  EXPECT_EQ(port->handle(), nullptr);

  // A send while it is gone writes nothing and doesn't wait.
  std::size_t written = 1;
  EXPECT_LT(elapsedMs([&] { written = port->Write("lost", 4); }), 100);
  EXPECT_EQ(written, 0u);
  // Modem commands are kept for its return.
  modem_.take();
  ApplyModemLines(*port, false, true);
  EXPECT_TRUE(modem_.take().empty());

  device_->comeBack();
  const long long backMs = elapsedMs([&] { EXPECT_EQ(port->wait(true), PortEvent::Back); });
  EXPECT_LT(backMs, 2000);
  EXPECT_TRUE(port->present());
  EXPECT_EQ(modem_.take(), (std::vector<ModemCommand>{ModemCommand::ClrDtr, ModemCommand::SetRts}));

  // The same line as before, and nothing purged: what the device says at once is read.
  const LineSettings s = device_->lineSettings();
  EXPECT_EQ(s.outputSpeed, 115200u) << s.text;
  EXPECT_EQ(s.dataBits, 8) << s.text;
  EXPECT_EQ(s.lflag.count("ICANON"), 0u) << s.text;
  device_->write("after");
  std::string again;
  std::thread reader2([&] { waitUntilSomething(*port, true, &again); });
  ASSERT_TRUE(sleepUntil([&] { return again.size() == 5; }));
  port->wake();
  reader2.join();
  EXPECT_EQ(again, "after");
  EXPECT_EQ(port->Write("out", 3), 3u);
  EXPECT_EQ(device_->read(3, 5s), "out");
}

TEST_F(PortWindowsGone, APausedPortNoticesTheDeviceGoing) {
  auto port = openConfigured();
  device_->hangUp();
  PortEvent event = PortEvent::Woken;
  const long long ms = elapsedMs([&] { event = waitUntilSomething(*port, false); });
  EXPECT_EQ(event, PortEvent::Gone);
  EXPECT_LT(ms, 3000);
}

TEST_F(PortWindowsGone, AWriteNoticesTheDeviceGoing) {
  auto port = openConfigured();
  device_->hangUp();
  EXPECT_EQ(port->Write("abc", 3), 0u);
  EXPECT_FALSE(port->present());
  EXPECT_EQ(port->wait(true), PortEvent::Gone);
}

// What the port listens for while the device is gone: the broadcasts that tell of a COM port,
// not those of other devices, nor the question whether one may go.
TEST(PortWindowsChanges, TellOfPortsThatComeAndGoAndNothingElse) {
  win::PortChanges changes;
  ASSERT_TRUE(changes.listening());
  const struct {
    const char* what;
    WPARAM message;
    DWORD type;
    bool told;
  } cases[] = {
      {"a port came", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, true},
      {"a port went", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT, true},
      {"the COM port interface came", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, true},
      {"the device tree changed", DBT_DEVNODES_CHANGED, 0, true},
      {"a drive came", DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, false},
      {"may a port go", DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_PORT, false},
  };
  for (const auto& c : cases) {
    ::ResetEvent(changes.event());
    testing::tellOfDeviceChange(c.message, c.type, "COM9");
    EXPECT_EQ(::WaitForSingleObject(changes.event(), 0) == WAIT_OBJECT_0, c.told) << c.what;
  }
}

// While gone, a port that Windows says came is opened at once, not at the next slow look (about
// a second: what is left for drivers that tell nothing, Wine's pseudo-terminals among them).
TEST_F(PortWindowsGone, APortWindowsTellsOfIsOpenedAtOnce) {
  auto port = openConfigured();
  device_->hangUp();
  ASSERT_EQ(waitUntilSomething(*port, true), PortEvent::Gone);
  std::atomic<bool> back{false};
  long long waitedMs = 0;
  std::thread reader(
      [&] { waitedMs = elapsedMs([&] { back = port->wait(true) == PortEvent::Back; }); });
  // The wait has looked once and found nothing; the next slow look is a second away.
  std::this_thread::sleep_for(200ms);
  device_->comeBack();
  testing::tellOfDeviceChange(DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, name_);
  reader.join();
  EXPECT_TRUE(back.load());
  EXPECT_LT(waitedMs, 900);
  EXPECT_TRUE(port->present());
}

TEST_F(PortWindowsGone, WhileGoneAWakeUpEndsTheWait) {
  auto port = openConfigured();
  device_->hangUp();
  EXPECT_EQ(waitUntilSomething(*port, true), PortEvent::Gone);
  std::thread waker([&] {
    std::this_thread::sleep_for(100ms);
    port->wake();
  });
  PortEvent event = PortEvent::Back;
  const long long ms = elapsedMs([&] { event = port->wait(true); });
  waker.join();
  EXPECT_EQ(event, PortEvent::Woken);
  EXPECT_LT(ms, 1000);
}

TEST_F(PortWindowsIo, AWakeUpEndsAWaitForInput) {
  std::thread waker([&] {
    std::this_thread::sleep_for(100ms);
    port_->wake();
  });
  PortEvent event = PortEvent::Input;
  const long long ms = elapsedMs([&] { event = port_->wait(true); });
  waker.join();
  EXPECT_EQ(event, PortEvent::Woken);
  // At once: the wait ends on the wake-up event itself.
  EXPECT_LT(ms, 100 + 55 + 100);
}

}  // namespace
}  // namespace porttool::port
