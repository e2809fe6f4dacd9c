#pragma once

#include "support/files.h"

#include <sys/types.h>

#include <string>

namespace porttool::testing {

// A real ser2net serving one device on 127.0.0.1, on a port found free: Telnet com port control
// (rfc2217://) or a raw byte stream (tcp://). The configuration is the test's own; the server is
// stopped when this object goes.
class Ser2net {
 public:
  enum class Mode { Rfc2217, Raw };
  // `options`: more lines for the connection's options, each "    name: value\n".
  explicit Ser2net(std::string device, Mode mode = Mode::Rfc2217, std::string options = {});
  ~Ser2net();
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  int port() const { return port_; }
  // rfc2217://127.0.0.1:PORT or tcp://127.0.0.1:PORT.
  std::string url() const;

  // Starts it and waits (up to 5 s) until it listens; the same port every time.
  void start();
  // Ends it and waits until it has gone.
  void stop();

  // The modem lines ser2net set on the device, as "DTR=1 RTS=0"; empty before it set any. (The
  // pseudo-terminal has none: a preloaded shim keeps them.)
  std::string modemLines() const;

  // Whether ser2net is installed at all.
  static bool available();

 private:
  std::string device_;
  Mode mode_;
  int port_ = 0;
  pid_t pid_ = -1;
  TempFolder folder_;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
int freeLoopbackPort();

// Whether something listens on 127.0.0.1:port (from the kernel's table, without connecting).
bool listensOn(int port);

}  // namespace porttool::testing
