#pragma once

// One TCP connection to a port on another machine, and the waits on it, over the system's own
// sockets: BSD sockets, poll and an eventfd on POSIX; Winsock, WSAEventSelect and events on
// Windows. Everything above it (the Telnet layer, the port's rules) is the same on both.
#include "port/port_stream.h"
#include "port/remote_address.h"
#include "port_common.h"
#include "time_limits.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace porttool::port::detail::net {

// A wake-up that another thread gives to a wait. Once given it stays given, for every wait that
// watches it, until drained.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void notify();
  void drain();
  // Waits up to `ms` (-1: no limit) for it; whether it was given.
  bool await(int ms);

  struct System;
  System& system() const { return *system_; }

 private:
  std::unique_ptr<System> system_;
};

// How one send or receive went.
enum class Io {
  Moved,       // `bytes` went or came
  WouldBlock,  // nothing now
  Closed,      // the server ended the connection (receive only)
  Failed,      // the link is broken
};
struct IoResult {
  Io status = Io::Failed;
  std::size_t bytes = 0;
};

// What a wait ended with.
enum class Ready { Yes, Hangup, Woken, Timeout };

class Link {
 public:
  struct System;
  explicit Link(std::unique_ptr<System> system);
  ~Link();  // closes the socket
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Non-blocking, from any thread (one sender at a time).
  IoResult send(const std::uint8_t* bytes, std::size_t count);
  // Non-blocking; the reading thread's.
  IoResult receive(std::uint8_t* bytes, std::size_t count);

  // The reading thread's: up to `ms` (-1: no limit) until bytes can be received (with `input`;
  // without, only the end of the link counts), the link drops (Hangup), or `wake` (when given)
  // is given. Every return of the system's wait counts in `counters` (when given).
  Ready awaitInput(bool input, int ms, WakeEvent* wake, Counters* counters = nullptr);
  // A sender's: until there is room to send, the link drops, or `wake`.
  Ready awaitRoom(int ms, WakeEvent* wake);

  // The socket, for tests and diagnostics.
  NativeHandle handle() const;

 private:
  std::unique_ptr<System> system_;
};

// A connection, or why none could be made.
struct Connected {
  std::unique_ptr<Link> link;
  std::string reason;
  bool woken = false;  // `wake` ended the attempt
};

// Resolves the address and connects, without blocking, to each of its addresses in turn until
// one answers, all before `until`; then no delay for small sends and keep-alive probes, so that a
// dead link that carries nothing is found in about 10 s. A given `wake` ends the attempt.
Connected connectTo(const RemoteAddress& address, Clock::time_point until, WakeEvent* wake);

// Why a connect failed, in words, for the reasons both systems give alike.
std::string noAnswerText(const RemoteAddress& address);
std::string refusedText(const RemoteAddress& address);
std::string unresolvedText(const RemoteAddress& address, const std::string& why);

// A connect that takes longer than this has failed; so has a server that has not given the port
// or answered the line settings in that time.
inline constexpr std::chrono::seconds kConnectLimit{5};

// The keep-alive and no-delay settings every connection gets.
inline constexpr int kKeepIdleS = 5;          // probes after this long without traffic,
inline constexpr int kKeepIntervalS = 1;      // one a second,
inline constexpr int kKeepCount = 5;          // this many unanswered: a dead link;
inline constexpr int kUserTimeoutMs = 10000;  // and data unacknowledged this long is one too

}  // namespace porttool::port::detail::net
