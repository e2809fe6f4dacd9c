/*
 * Separates Telnet commands from a port's data bytes and keeps the state of the option and setting
 * exchanges. It does no input or output itself: start, command and the replies made inside receive
 * add to one queue, which the caller has to fetch with takePending and send. Bytes from the peer
 * go through receive, which appends the plain data to the caller's buffer and records the answers
 * to settings. Outgoing data goes through encode into a buffer of the caller's, not into that
 * queue.
 */
#include "port/telnet.h"

#include <utility>

namespace porttool::port::telnet {

namespace {

// The settings whose answer must equal what was asked; for other commands the answer is only
// recorded.
bool checked(Command command) {
  return command == Command::SetBaudRate || command == Command::SetDataSize ||
         command == Command::SetParity || command == Command::SetStopSize;
}

// Commands are filed by their low four bits, so codes 16 apart would share a slot.
std::size_t slot(std::uint8_t code) {
  return code & 0x0F;
}

}  // namespace

Session::Session(bool comPort) : comPort_(comPort) {}

bool Session::wantLocal(std::uint8_t option) const {
  return option == kBinary || option == kSuppressGoAhead || (comPort_ && option == kComPort);
}

// The com port option is missing here because only this end offers it; a peer's WILL for it is
// declined with DONT.
bool Session::wantRemote(std::uint8_t option) const {
  return option == kBinary || option == kSuppressGoAhead;
}

void Session::send3(std::uint8_t verb, std::uint8_t option) {
  pending_.insert(pending_.end(), {kIac, verb, option});
}

// Each request is marked as asked, so negotiate takes the peer's reply as an answer and doesn't
// reply to it in turn.
void Session::start() {
  for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) {
    send3(kWill, option);
    askedLocal_[option] = true;
    send3(kDo, option);
    askedRemote_[option] = true;
  }
  if (comPort_) {
    send3(kWill, kComPort);
    askedLocal_[kComPort] = true;
  }
}

// Appends to `wire` and doubles each 255, which would otherwise start a command: 41 FF goes out as
// 41 FF FF.
void Session::encode(const std::uint8_t* data, std::size_t count, std::vector<std::uint8_t>& wire) {
  wire.reserve(wire.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    wire.push_back(data[i]);
    if (data[i] == kIac) wire.push_back(kIac);
  }
}

// Each side answers a request only when it changes the option's state, or when it answers a
// request of ours; so two ends never answer each other for ever.
void Session::negotiate(std::uint8_t verb, std::uint8_t option) {
  heardTelnet_ = true;
  switch (verb) {
    case kDo:
      if (wantLocal(option)) {
        // Silent when the option is already on or this DO answers our own WILL.
        if (!local_[option] && !askedLocal_[option]) send3(kWill, option);
        local_[option] = true;
      } else if (!askedLocal_[option]) {
        send3(kWont, option);
      }
      askedLocal_[option] = false;
      if (option == kComPort && comPort_) comPortAccepted_ = true;
      break;
    case kDont:
      // A refusal of our offer needs no reply; only switching off an option that was on is
      // confirmed.
      if (local_[option] && !askedLocal_[option]) send3(kWont, option);
      local_[option] = false;
      askedLocal_[option] = false;
      if (option == kComPort && comPort_) comPortAccepted_ = false;
      break;
    case kWill:
      if (wantRemote(option)) {
        if (!remote_[option] && !askedRemote_[option]) send3(kDo, option);
        remote_[option] = true;
      } else if (!askedRemote_[option]) {
        send3(kDont, option);
      }
      askedRemote_[option] = false;
      break;
    case kWont:
      if (remote_[option] && !askedRemote_[option]) send3(kDont, option);
      remote_[option] = false;
      askedRemote_[option] = false;
      break;
    default:
      break;
  }
}

// The state, the verb and the collected value live in the session, so a command cut anywhere
// between two calls carries on with the next one.
void Session::receive(const std::uint8_t* wire, std::size_t count,
                      std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = wire[i];
    switch (state_) {
      case State::Data:
        if (b == kIac)
          state_ = State::Iac;
        else
          data.push_back(b);
        break;
      case State::Iac:
        // A doubled 255 is one data byte and, unlike the commands, doesn't set heardTelnet_.
        if (b == kIac) {
          data.push_back(kIac);
          state_ = State::Data;
        } else if (b == kDo || b == kDont || b == kWill || b == kWont) {
          verb_ = b;
          state_ = State::Option;
        } else if (b == kSb) {
          heardTelnet_ = true;
          sub_.clear();
          state_ = State::Sub;
        } else {
          // NOP, GA, DM and the like carry nothing for a byte stream.
          heardTelnet_ = true;
          state_ = State::Data;
        }
        break;
      case State::Option:
        negotiate(verb_, b);
        state_ = State::Data;
        break;
      case State::Sub:
        // Keeps at most 64 bytes and drops the rest until the end mark, so an endless value can't
        // use up memory.
        if (b == kIac)
          state_ = State::SubIac;
        else if (sub_.size() < 64)
          sub_.push_back(b);
        break;
      case State::SubIac:
        if (b == kSe) {
          subnegotiation();
          state_ = State::Data;
        } else {
          // IAC IAC is a 255 of the value; anything else ends a malformed one as best it can.
          if (b == kIac && sub_.size() < 64) sub_.push_back(kIac);
          state_ = b == kIac ? State::Sub : State::Data;
        }
        break;
    }
  }
}

void Session::subnegotiation() {
  if (sub_.size() < 2 || sub_[0] != kComPort || !comPort_) return;
  const std::uint8_t code = sub_[1];
  // The server's codes are the command's own plus kServerOffset; anything not above the offset is
  // no answer.
  if (code <= kServerOffset) return;
  const std::uint8_t command = code - kServerOffset;
  std::uint32_t value = 0;
  // Up to four bytes, highest first: 00 01 C2 00 gives 115200, and a single 08 gives 8.
  for (std::size_t i = 2; i < sub_.size() && i < 6; ++i) value = (value << 8) | sub_[i];
  if (command == static_cast<std::uint8_t>(Command::NotifyModemState)) {
    if (sub_.size() >= 3) modemState_ = sub_[2];
    return;
  }
  if (command == static_cast<std::uint8_t>(Command::NotifyLineState)) {
    if (sub_.size() >= 3) lineState_ = sub_[2];
    return;
  }
  // Checked before slot(), which would otherwise fold a large code onto another command's entry.
  if (command >= settings_.size()) return;
  Setting& s = settings_[slot(command)];
  s.answered = value;
  // Only an answer that was waited for can be a mismatch; one that comes unasked just updates the
  // value. The first mismatch is kept: asked 115200 and answered 9600, it holds both numbers.
  const bool wasWaiting = s.waiting;
  s.waiting = false;
  const auto c = static_cast<Command>(command);
  // 0 asks for the current value: any answer is right.
  if (wasWaiting && checked(c) && s.asked && *s.asked != 0 && *s.asked != value && !mismatch_)
    mismatch_ = Mismatch{c, *s.asked, value};
}

void Session::command(Command command, std::uint32_t value) {
  const auto code = static_cast<std::uint8_t>(command);
  pending_.insert(pending_.end(), {kIac, kSb, kComPort, code});
  std::vector<std::uint8_t> bytes;
  if (command == Command::SetBaudRate) {
    bytes = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
             static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  } else {
    bytes = {static_cast<std::uint8_t>(value)};
  }
  // The value needs its 255s doubled too: 65280 is 00 00 FF 00 and goes out as 00 00 FF FF 00.
  encode(bytes.data(), bytes.size(), pending_);
  pending_.insert(pending_.end(), {kIac, kSe});
  Setting& s = settings_[slot(code)];
  // Other commands send just the low byte, so that is what the answer has to be compared with.
  s.asked = command == Command::SetBaudRate ? value : (value & 0xFF);
  s.waiting = true;
}

// Looks at the four checked settings alone; an unanswered command of another kind doesn't hold it
// up. It tells that answers came, not that they matched.
bool Session::settingsAnswered() const {
  for (const Command c :
       {Command::SetBaudRate, Command::SetDataSize, Command::SetParity, Command::SetStopSize})
    if (settings_[slot(static_cast<std::uint8_t>(c))].waiting) return false;
  return true;
}

std::optional<std::uint32_t> Session::answer(Command command) const {
  return settings_[slot(static_cast<std::uint8_t>(command))].answered;
}

// Empties the queue as it hands it over, so no byte is given out twice.
std::vector<std::uint8_t> Session::takePending() {
  return std::exchange(pending_, {});
}

}  // namespace porttool::port::telnet
