#pragma once

// The Telnet side of a port served over the network (Telnet Com Port Control, as ser2net speaks
// it): bytes from the socket in, the device's bytes and the answers out; the device's bytes and
// the line commands in, bytes for the socket out. No sockets here: the network back end moves
// the bytes, this only turns them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace porttool::port::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;

// The com port commands a client sends; the server answers each with its code plus 100.
enum class Command : std::uint8_t {
  SetBaudRate = 1,
  SetDataSize = 2,
  SetParity = 3,
  SetStopSize = 4,
  SetControl = 5,
  NotifyLineState = 6,
  NotifyModemState = 7,
  PurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;

// SET-CONTROL values and PURGE-DATA's.
inline constexpr std::uint8_t kNoFlowControl = 1;
inline constexpr std::uint8_t kDtrOn = 8;
inline constexpr std::uint8_t kDtrOff = 9;
inline constexpr std::uint8_t kRtsOn = 11;
inline constexpr std::uint8_t kRtsOff = 12;
inline constexpr std::uint8_t kPurgeBoth = 3;
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kOneStopBit = 1;

// A speed or line setting the server answered with another value than the one asked.
struct Mismatch {
  Command command;
  std::uint32_t asked;
  std::uint32_t answered;
};

// One connection's Telnet state. Not thread-safe: the back end holds its own lock around it.
class Session {
 public:
  // `comPort`: ask for the com port option (rfc2217://); without it only binary and
  // suppress-go-ahead are offered, for a server that may still speak Telnet.
  explicit Session(bool comPort);

  // What to send first: binary both ways, suppress-go-ahead both ways, and the com port option.
  void start();

  // The device's bytes for the wire: each 255 doubled. Appended to `wire`.
  static void encode(const std::uint8_t* data, std::size_t count, std::vector<std::uint8_t>& wire);

  // Bytes from the wire, in any pieces: the device's bytes appended to `data`; negotiation
  // answered into pending(); the server's com port answers kept.
  void receive(const std::uint8_t* wire, std::size_t count, std::vector<std::uint8_t>& data);

  // A com port command with its value (4 bytes for the speed, 1 for the others), queued in
  // pending(). The answer is checked for the settings (value 0 asks for the current one and is
  // not): see mismatch().
  void command(Command command, std::uint32_t value);

  // Bytes to send now (answers to negotiation, commands); taking them empties the queue.
  std::vector<std::uint8_t> takePending();
  bool hasPending() const { return !pending_.empty(); }

  // The server's answer to the com port option: nothing yet, accepted (DO) or refused (DONT).
  std::optional<bool> comPortAccepted() const { return comPortAccepted_; }
  // Whether every setting asked has had its answer.
  bool settingsAnswered() const;
  // The first setting answered with another value, if any.
  const std::optional<Mismatch>& mismatch() const { return mismatch_; }
  // The last answer to a command, if any (the value as sent: 4 bytes for the speed).
  std::optional<std::uint32_t> answer(Command command) const;

  // The last modem and line state the server reported, for a status display.
  std::optional<std::uint8_t> modemState() const { return modemState_; }
  std::optional<std::uint8_t> lineState() const { return lineState_; }

  // Whether the server agreed to binary in each direction.
  bool binaryIn() const { return remote_[kBinary]; }
  bool binaryOut() const { return local_[kBinary]; }

  // Whether any Telnet command has come from the server (a plain byte stream sends none).
  bool heardTelnet() const { return heardTelnet_; }

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  bool wantLocal(std::uint8_t option) const;
  bool wantRemote(std::uint8_t option) const;
  void negotiate(std::uint8_t verb, std::uint8_t option);
  void send3(std::uint8_t verb, std::uint8_t option);
  void subnegotiation();

  bool comPort_;
  State state_ = State::Data;
  std::uint8_t verb_ = 0;
  std::vector<std::uint8_t> sub_;
  std::vector<std::uint8_t> pending_;
  // Per option: enabled on our side (we WILL) and on the server's (it WILLs).
  std::array<bool, 256> local_{};
  std::array<bool, 256> remote_{};
  // What we asked and have not heard back on: our WILL/DO sent and unanswered.
  std::array<bool, 256> askedLocal_{};
  std::array<bool, 256> askedRemote_{};
  std::optional<bool> comPortAccepted_;
  bool heardTelnet_ = false;

  struct Setting {
    std::optional<std::uint32_t> asked;
    bool waiting = false;
    std::optional<std::uint32_t> answered;
  };
  std::array<Setting, 16> settings_{};
  std::optional<Mismatch> mismatch_;
  std::optional<std::uint8_t> modemState_;
  std::optional<std::uint8_t> lineState_;
};

}  // namespace porttool::port::telnet
