#pragma once

// The port on another machine: one TCP connection, spoken as Telnet Com Port Control or as a
// plain byte stream, with the same threads and waits as a local device. A link that drops is a
// device that has gone; connecting again is its return.
#include "port/port_stream.h"
#include "port/remote_address.h"

#include <cstdint>
#include <memory>
#include <string>

namespace porttool::port::detail {

class NetPort {
 public:
  // Connects (at most 5 s) and, for rfc2217://, negotiates until the server has given the port.
  // Throws OpenError with the operator's message and what happened.
  static std::unique_ptr<NetPort> open(const std::string& name, const RemoteAddress& address);
  ~NetPort();
  NetPort(const NetPort&) = delete;
  NetPort& operator=(const NetPort&) = delete;

  const std::string& url() const;
  NativeHandle handle() const;
  bool present() const;
  PortCounters counters() const;

  void setTimeouts(const Timeouts& timeouts);
  Timeouts timeouts() const;

  std::size_t write(const void* buffer, std::size_t count);
  std::size_t read(void* buffer, std::size_t count);
  // The device's bytes decoded and not taken yet: a read of at most that many is served at once.
  std::size_t buffered() const;
  // At most `count` of what has come by now: what is decoded first, then what the socket holds,
  // through the Telnet layer (which keeps a command cut between two receives for the next).
  // Never waits.
  std::size_t readWaiting(void* buffer, std::size_t count);
  void purge();
  void purgeOutput();
  void sendModemCommand(ModemCommand command);
  PortEvent wait(bool forInput);
  void wake();
  void cancelWrites();

  // The line settings at start-up, with the purge; throws OpenError when the server answers a
  // setting with another value or not at all. Before the reading thread runs.
  void configure(std::uint32_t rate);

  struct Impl;

 private:
  explicit NetPort(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace porttool::port::detail
