// The Telnet side of a network port on its own: byte streams in, what comes out.
#include "port/telnet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace porttool::port::telnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds byte streams from a pretended server to a Session and checks what it hands on as data,
// what it queues to send back and what state it keeps. Bytes go in through receive, data is
// appended to the caller's buffer, and replies and commands gather until takePending empties them.
// Tests that compare replies therefore first drain what start or command queued.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The opening both kinds of session send.
const Bytes kOpening = {kIac, kWill, kBinary,          kIac, kDo, kBinary,
                        kIac, kWill, kSuppressGoAhead, kIac, kDo, kSuppressGoAhead};
// Expected only from a session constructed with true; one constructed with false stops after
// kOpening.
const Bytes kComPortOffer = {kIac, kWill, kComPort};

// The server's answer to a com port command: its code plus 100 and the value.
Bytes answer(Command c, const Bytes& value) {
  // The offset tells an answer from a request: SetDataSize goes out as 2 and comes back as 102.
  Bytes b = {kIac, kSb, kComPort, static_cast<std::uint8_t>(static_cast<int>(c) + kServerOffset)};
  // The value is copied without escaping, so a caller that wants a 255 in it must write kIac
  // twice, as the speed and modem state cases do.
  for (const std::uint8_t v : value) b.push_back(v);
  b.push_back(kIac);
  b.push_back(kSe);
  return b;
}

TEST(Telnet, StartOffersBinarySuppressGoAheadAndTheComPortOption) {
  Session rfc(true);
  rfc.start();
  EXPECT_EQ(rfc.takePending(), cat({kOpening, kComPortOffer}));
  // Taking the pending bytes also empties the queue, so nothing is sent twice.
  EXPECT_FALSE(rfc.hasPending());
  Session plain(false);
  plain.start();
  EXPECT_EQ(plain.takePending(), kOpening);
}

TEST(Telnet, EncodeDoublesOnlyTheEscapeByte) {
  Bytes all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
  Bytes wire;
  Session::encode(all.data(), all.size(), wire);
  Bytes expected = all;
  // 255 is the last of the 256 values, so its double simply lands at the end and the wire holds
  // 257 bytes.
  expected.push_back(kIac);
  EXPECT_EQ(wire, expected);
  wire.clear();
  const Bytes three = {kIac, kIac, kIac};
  // encode appends to its output, hence the clear before this second use.
  Session::encode(three.data(), three.size(), wire);
  EXPECT_EQ(wire, Bytes(6, kIac));
}

// Negotiation from the server after our opening: what we answer and what comes through as data.
struct NegotiationCase {
  const char* what;
  Bytes in;
  // Replies expected after the opening has been drained; empty means the session must stay silent,
  // which keeps two sides from acknowledging each other forever.
  Bytes answered;
  Bytes data;
};

TEST(Telnet, NegotiationTable) {
  const NegotiationCase cases[] = {
      {"agreement to all we asked is not answered again",
       {kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kSuppressGoAhead, kIac, kWill,
        kSuppressGoAhead, kIac, kDo, kComPort},
       {},
       {}},
      {"an unknown option asked of us is refused",
       {kIac, kDo, 24 /* terminal type */},
       {kIac, kWont, 24},
       {}},
      {"an unknown option offered is refused", {kIac, kWill, 1 /* echo */}, {kIac, kDont, 1}, {}},
      {"the refusal of an option we asked is not answered",
       {kIac, kDont, kBinary, kIac, kWont, kBinary},
       {},
       {}},
      {"an option switched off after agreement is acknowledged",
       {kIac, kDo, kBinary, kIac, kDont, kBinary, kIac, kWill, kBinary, kIac, kWont, kBinary},
       {kIac, kWont, kBinary, kIac, kDont, kBinary},
       {}},
      {"a second request for an enabled option is not answered",
       {kIac, kDo, kBinary, kIac, kDo, kBinary},
       {},
       {}},
      {"the escape byte doubled is one 255 of data",
       {'a', kIac, kIac, 'b', kIac, kIac, kIac, kIac},
       {},
       {'a', 255, 'b', 255, 255}},
      {"NOP, GA and data mark vanish", {'x', kIac, 241, kIac, 249, kIac, 242, 'y'}, {}, {'x', 'y'}},
      {"every other byte is data, NUL and CR included",
       {0, '\r', 0, '\r', '\n', 0x7F, 0x80, 0xFE},
       {},
       {0, '\r', 0, '\r', '\n', 0x7F, 0x80, 0xFE}},
      {"a sub-negotiation of another option is dropped",
       {'a', kIac, kSb, 24, 1, kIac, kSe, 'b'},
       {},
       {'a', 'b'}},
  };
  for (const NegotiationCase& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(true);
    // The session must have made its offers first: only then is the server's DO or WILL an
    // agreement that needs no reply. Without start, a DO for binary is a request and gets a WILL,
    // as the split test below shows.
    s.start();
    // Drops the opening, which would otherwise stand in front of the replies compared below.
    s.takePending();
    Bytes data;
    s.receive(c.in.data(), c.in.size(), data);
    EXPECT_EQ(s.takePending(), c.answered);
    EXPECT_EQ(data, c.data);
  }
}

TEST(Telnet, ComPortAnswerAndBinaryState) {
  struct Case {
    Bytes in;
    // Three states: nullopt until the server has answered the offer, then true for DO and false
    // for DONT.
    std::optional<bool> accepted;
    bool binaryIn, binaryOut;
  };
  const Case cases[] = {
      {{}, std::nullopt, false, false},
      {{kIac, kDo, kComPort}, true, false, false},
      {{kIac, kDont, kComPort}, false, false, false},
      {{kIac, kDo, kBinary, kIac, kWill, kBinary}, std::nullopt, true, true},
      {{kIac, kWill, kBinary}, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    Session s(true);
    s.start();
    Bytes data;
    s.receive(c.in.data(), c.in.size(), data);
    EXPECT_EQ(s.comPortAccepted(), c.accepted);
    // The directions are separate: the server's WILL switches binary on for what comes in, its DO
    // for what goes out. The last row sends only WILL, so only binaryIn becomes true.
    EXPECT_EQ(s.binaryIn(), c.binaryIn);
    EXPECT_EQ(s.binaryOut(), c.binaryOut);
    EXPECT_EQ(s.heardTelnet(), !c.in.empty());
  }
}

TEST(Telnet, WithoutTheComPortOptionItIsRefusedAndItsAnswersIgnored) {
  Session s(false);
  s.start();
  s.takePending();
  // The server asks for the option and then sends a modem state as if it had been agreed. The
  // session must refuse the first and drop the second without letting its bytes through as data.
  Bytes in = cat({{kIac, kDo, kComPort}, answer(Command::NotifyModemState, {0x30})});
  Bytes data;
  s.receive(in.data(), in.size(), data);
  EXPECT_EQ(s.takePending(), (Bytes{kIac, kWont, kComPort}));
  EXPECT_EQ(s.comPortAccepted(), std::nullopt);
  EXPECT_EQ(s.modemState(), std::nullopt);
  EXPECT_TRUE(data.empty());
}

// Commands on the wire, their values escaped.
TEST(Telnet, CommandsTable) {
  struct Case {
    Command command;
    std::uint32_t value;
    Bytes wire;
  };
  // A speed takes four bytes, highest first: 115200 is 0x0001C200, so 0, 1, 0xC2, 0. The other
  // commands carry one byte. Each 255 in a value is doubled, so 0xFFFFFFFF takes eight bytes on
  // the wire.
  const Case cases[] = {
      {Command::SetBaudRate, 115200, {kIac, kSb, kComPort, 1, 0, 1, 0xC2, 0x00, kIac, kSe}},
      {Command::SetBaudRate, 9600, {kIac, kSb, kComPort, 1, 0, 0, 0x25, 0x80, kIac, kSe}},
      {Command::SetBaudRate,
       0xFFFFFFFF,
       {kIac, kSb, kComPort, 1, 255, 255, 255, 255, 255, 255, 255, 255, kIac, kSe}},
      {Command::SetBaudRate,
       0x00FF00FF,
       {kIac, kSb, kComPort, 1, 0, 255, 255, 0, 255, 255, kIac, kSe}},
      {Command::SetDataSize, 8, {kIac, kSb, kComPort, 2, 8, kIac, kSe}},
      {Command::SetParity, kParityNone, {kIac, kSb, kComPort, 3, 1, kIac, kSe}},
      {Command::SetStopSize, kOneStopBit, {kIac, kSb, kComPort, 4, 1, kIac, kSe}},
      {Command::SetControl, kNoFlowControl, {kIac, kSb, kComPort, 5, 1, kIac, kSe}},
      {Command::SetControl, kDtrOn, {kIac, kSb, kComPort, 5, 8, kIac, kSe}},
      {Command::SetControl, kDtrOff, {kIac, kSb, kComPort, 5, 9, kIac, kSe}},
      {Command::SetControl, kRtsOn, {kIac, kSb, kComPort, 5, 11, kIac, kSe}},
      {Command::SetControl, kRtsOff, {kIac, kSb, kComPort, 5, 12, kIac, kSe}},
      {Command::PurgeData, kPurgeBoth, {kIac, kSb, kComPort, 12, 3, kIac, kSe}},
  };
  for (const Case& c : cases) {
    Session s(true);
    // Without start the queue holds this command alone, so the whole of it can be compared.
    s.command(c.command, c.value);
    EXPECT_EQ(s.takePending(), c.wire) << static_cast<int>(c.command) << " " << c.value;
  }
}

// The server's answers: kept, and a setting answered with another value reported.
TEST(Telnet, AnswersTable) {
  struct Case {
    const char* what;
    Command command;
    std::uint32_t asked;
    Bytes in;
    bool answered;
    std::optional<std::uint32_t> mismatch;  // the value answered, when it differs
  };
  // For the speed answered with another, the bytes 0, 0, 0x96, 0 are 0x9600, or 38400, against
  // 31250 asked. Asking for speed 0 is a query, so whatever speed comes back is no mismatch.
  const Case cases[] = {
      {"speed as asked", Command::SetBaudRate, 115200,
       answer(Command::SetBaudRate, {0, 1, 0xC2, 0}), true, std::nullopt},
      {"speed answered with another", Command::SetBaudRate, 31250,
       answer(Command::SetBaudRate, {0, 0, 0x96, 0}), true, 38400},
      {"speed with an escaped byte", Command::SetBaudRate, 0x00FF0000,
       answer(Command::SetBaudRate, {0, kIac, kIac, 0, 0}), true, std::nullopt},
      {"a query answered with the current speed", Command::SetBaudRate, 0,
       answer(Command::SetBaudRate, {0, 0, 0x25, 0x80}), true, std::nullopt},
      {"no answer yet", Command::SetBaudRate, 9600, {}, false, std::nullopt},
      {"data size as asked", Command::SetDataSize, 8, answer(Command::SetDataSize, {8}), true,
       std::nullopt},
      {"data size refused", Command::SetDataSize, 8, answer(Command::SetDataSize, {7}), true, 7},
      {"parity refused", Command::SetParity, 1, answer(Command::SetParity, {2}), true, 2},
      {"stop size refused", Command::SetStopSize, 1, answer(Command::SetStopSize, {2}), true, 2},
      {"control answers are not checked", Command::SetControl, kDtrOn,
       answer(Command::SetControl, {kDtrOff}), true, std::nullopt},
      {"an answer to another command leaves it waiting", Command::SetBaudRate, 9600,
       answer(Command::SetDataSize, {8}), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(true);
    s.command(c.command, c.asked);
    Bytes data;
    s.receive(c.in.data(), c.in.size(), data);
    EXPECT_TRUE(data.empty());
    // An answer settles only its own command: with a speed asked and a data size answered, the
    // speed is still waited for.
    EXPECT_EQ(s.settingsAnswered(), c.answered || c.command == Command::SetControl);
    // ASSERT stops here if only one side has a value, so the dereferences below are valid.
    ASSERT_EQ(s.mismatch().has_value(), c.mismatch.has_value());
    if (c.mismatch) {
      EXPECT_EQ(s.mismatch()->command, c.command);
      EXPECT_EQ(s.mismatch()->asked, c.asked);
      EXPECT_EQ(s.mismatch()->answered, *c.mismatch);
    }
  }
}

TEST(Telnet, ModemAndLineStateKept) {
  Session s(true);
  // The data byte between two notifications must come through alone. The second modem state
  // replaces 0xB0, and its doubled 255 must be read as the single value 0xFF.
  const Bytes in = cat({answer(Command::NotifyModemState, {0xB0}),
                        {'z'},
                        answer(Command::NotifyLineState, {0x60}),
                        answer(Command::NotifyModemState, {kIac, kIac})});
  Bytes data;
  s.receive(in.data(), in.size(), data);
  EXPECT_EQ(data, Bytes{'z'});
  EXPECT_EQ(s.modemState(), 0xFF);
  EXPECT_EQ(s.lineState(), 0x60);
}

// Every way to cut a stream into two reads gives what one read gives.
TEST(Telnet, SplitAnywhereGivesTheSame) {
  const Bytes stream = cat({{'a', kIac, kIac},
                            {kIac, kDo, kBinary},
                            {kIac, kWill, 1},
                            answer(Command::SetBaudRate, {0, 1, 0xC2, 0}),
                            {kIac, kIac, 'b'},
                            answer(Command::NotifyModemState, {0x10}),
                            {kIac, kSb, 24, kIac, kIac, 3, kIac, kSe},
                            {'c', kIac, 241, 'd'},
                            answer(Command::SetDataSize, {7})});
  // One session takes all the pieces in turn, so whatever a cut leaves half read has to be carried
  // over to the next receive.
  const auto run = [&](std::vector<Bytes> pieces) {
    Session s(true);
    s.command(Command::SetBaudRate, 115200);
    s.command(Command::SetDataSize, 8);
    // Removes the two commands, leaving only the replies to the stream for the comparison.
    s.takePending();
    Bytes data;
    for (const Bytes& p : pieces) s.receive(p.data(), p.size(), data);
    // Everything a caller can observe goes into one value to compare; 0 stands for no mismatch.
    return std::tuple(data, s.takePending(), s.modemState(), s.settingsAnswered(),
                      s.mismatch().has_value() ? s.mismatch()->answered : 0u);
  };
  const auto whole = run({stream});
  EXPECT_EQ(std::get<0>(whole), (Bytes{'a', 255, 255, 'b', 'c', 'd'}));
  // start was not called, so the DO for binary is a request and is answered with WILL; the offer
  // of option 1 is refused.
  EXPECT_EQ(std::get<1>(whole), (Bytes{kIac, kWill, kBinary, kIac, kDont, 1}));
  EXPECT_EQ(std::get<2>(whole), 0x10);
  EXPECT_TRUE(std::get<3>(whole));
  // The speed came back as asked, but data size 8 was answered with 7, so that is the mismatch
  // kept.
  EXPECT_EQ(std::get<4>(whole), 7u);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    // Starting at cut makes the middle piece empty at first, which is the plain cut in two with a
    // read of no bytes between. Steps of 7 then add cuts in three without trying every pair.
    for (std::size_t cut2 = cut; cut2 <= stream.size(); cut2 += 7) {
      const auto parts = run({Bytes(stream.begin(), stream.begin() + cut),
                              Bytes(stream.begin() + cut, stream.begin() + cut2),
                              Bytes(stream.begin() + cut2, stream.end())});
      EXPECT_EQ(parts, whole) << "cut at " << cut << " and " << cut2;
    }
  }
}

TEST(Telnet, OverlongSubNegotiationIsBoundedAndTheStreamRecovers) {
  Session s(true);
  Bytes in = {kIac, kSb, kComPort, 107};
  // The body is one repeated value, so the state read at the end is 0x42 whichever of its bytes
  // are kept.
  in.insert(in.end(), 100000, 0x42);
  in.insert(in.end(), {kIac, kSe, 'k'});
  Bytes data;
  s.receive(in.data(), in.size(), data);
  // None of the long body may spill into the data, and the byte behind its end must arrive as
  // usual.
  EXPECT_EQ(data, Bytes{'k'});
  EXPECT_EQ(s.modemState(), 0x42);
}

}  // namespace
}  // namespace porttool::port::telnet
