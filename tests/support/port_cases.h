#pragma once

// What the port must do on every system, whoever plays the device: a PseudoTerminal on Linux, a
// WineDevice under Wine (both have write, read and readUntilQuiet). Each case takes a port
// configured as start-up leaves it; where the systems' drivers differ in how long they take, the
// caller gives the limits. `arrived(n)` waits until n bytes the device wrote are there for the
// program to read, and says whether they came.
#include "port/port_stream.h"
#include "support/bytes.h"
#include "support/modem_recorder.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace porttool::testing {

using ArrivedFn = std::function<bool(std::size_t)>;

// ApplyModemLines sends both commands, DTR first, whatever the lines were.
// `modem` is the recorder the port was opened with.
inline void expectModemLinesDtrFirst(port::PortStream& port, ModemRecorder& modem) {
  using port::ModemCommand;
  modem.record(true);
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
    modem.take();
    port::ApplyModemLines(port, c.dtr, c.rts);
    EXPECT_EQ(modem.take(), c.expected) << "dtr " << c.dtr << " rts " << c.rts;
  }
  modem.record(false);
}

// A one-byte read that nothing answers ends after 25 + 30 ms, no sooner than 45 and no later
// than `atMostMs`, every time.
inline void expectOneByteTimesOut(port::PortStream& port, long long atMostMs) {
  char b = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t got = 1;
    const long long ms = elapsedMs([&] { got = port.Read(&b, 1); });
    EXPECT_EQ(got, 0u);
    EXPECT_GE(ms, 45);
    EXPECT_LE(ms, atMostMs);
  }
}

template <class Device>
void expectAWaitingByteComesAtOnce(port::PortStream& port, Device& device,
                                   const ArrivedFn& arrived) {
  device.write("x");
  ASSERT_TRUE(arrived(1));
  char b = 0;
  std::size_t got = 0;
  EXPECT_LT(elapsedMs([&] { got = port.Read(&b, 1); }), 40);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(b, 'x');
}

template <class Device>
void expectTheIntervalEndsAShortRead(port::PortStream& port, Device& device,
                                     const ArrivedFn& arrived) {
  // 3 of 10: the 25 ms gap ends it, long before 25 * 10 + 30 ms.
  device.write("abc");
  ASSERT_TRUE(arrived(3));
  char b[10] = {};
  std::size_t got = 0;
  const long long ms = elapsedMs([&] { got = port.Read(b, sizeof b); });
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(b, 3), "abc");
  EXPECT_GE(ms, 20);
  EXPECT_LT(ms, 200);
}

// A buffer larger than the line holds goes out whole while the device reads.
template <class Device>
void expectALargeBufferGoesOut(port::PortStream& port, Device& device) {
  using namespace std::chrono_literals;
  const std::string sent = pattern(64 * 1024 + 17);
  std::string received;
  std::thread reader([&] { received = device.read(sent.size(), 20s); });
  EXPECT_EQ(port.Write(sent.data(), sent.size()), sent.size());
  reader.join();
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size();
}

// Single bytes, as the number line sends them, and nothing more.
template <class Device>
void expectSingleBytesOnTheLine(port::PortStream& port, Device& device) {
  using namespace std::chrono_literals;
  for (unsigned char c : {0x0D, 0x00, 0xA8}) EXPECT_EQ(port.Write(&c, 1), 1u);
  EXPECT_EQ(hexBytes(device.read(3, 5s)), "0D 00 A8");
  EXPECT_EQ(device.readUntilQuiet(100ms), "");
}

// Writes `big` to a line nobody drains, under a write time-out of 200 ms: part of it goes out,
// within [minMs, maxMs). The bytes written.
inline std::size_t fillTheLine(port::PortStream& port, const std::string& big, long long minMs,
                               long long maxMs) {
  port.setTimeouts({25, 25, 30, 0, 200});
  std::size_t written = 0;
  const long long ms = elapsedMs([&] { written = port.Write(big.data(), big.size()); });
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
  EXPECT_GE(ms, minMs);
  EXPECT_LT(ms, maxMs);
  return written;
}

// What did go out of `big` arrives intact once the device reads.
template <class Device>
void expectTheHeadArrives(Device& device, const std::string& big, std::size_t written) {
  using namespace std::chrono_literals;
  const std::string head = device.read(written, 20s);
  EXPECT_EQ(head.size(), written);
  EXPECT_TRUE(head == big.substr(0, written));
}

// One thread reads byte by byte, as the worker does, while another writes in pieces of 1000 and
// the device sends and reads at the same time: every byte arrives both ways, in order.
template <class Device>
void expectReadAndWriteFlowTogether(port::PortStream& port, Device& device,
                                    std::size_t inboundBytes, std::size_t outboundBytes) {
  using namespace std::chrono_literals;
  const std::string inbound = pattern(inboundBytes);
  const std::string outbound = pattern(outboundBytes + 3).substr(3);
  std::string read;
  std::thread reader([&] {
    char b;
    int idle = 0;
    while (read.size() < inbound.size() && idle < 100) {
      if (port.Read(&b, 1) == 1) {
        read += b;
        idle = 0;
      } else {
        ++idle;
      }
    }
  });
  std::thread deviceSends([&] { device.write(inbound); });
  std::string deviceGot;
  std::thread deviceReads([&] { deviceGot = device.read(outbound.size(), 30s); });
  std::size_t written = 0;
  for (std::size_t at = 0; at < outbound.size(); at += 1000) {
    const std::size_t n = std::min<std::size_t>(1000, outbound.size() - at);
    written += port.Write(outbound.data() + at, n);
  }
  deviceSends.join();
  deviceReads.join();
  reader.join();
  EXPECT_EQ(written, outbound.size());
  EXPECT_EQ(read.size(), inbound.size());
  EXPECT_TRUE(read == inbound) << read.size() << " of " << inbound.size();
  EXPECT_EQ(deviceGot.size(), outbound.size());
  EXPECT_TRUE(deviceGot == outbound) << deviceGot.size() << " of " << outbound.size();
}

}  // namespace porttool::testing
