#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace porttool::testing {

// The line settings of the pseudo-terminal behind a port, as Linux keeps them.
struct LineSettings {
  std::uint32_t inputSpeed = 0;
  std::uint32_t outputSpeed = 0;
  bool otherSpeed = false;  // given as a rate of its own (BOTHER), not one of the B-constants
  int dataBits = 0;
  std::set<std::string> iflag, oflag, cflag, lflag;  // the flags set, by name ("ICANON")
  int vmin = -1;
  int vtime = -1;
  std::string text;  // all of it, for messages
};

// The device behind a COM port when the Windows tests run under Wine: a pseudo-terminal that a
// Linux program (the device host, tests/wine) holds for this test, asked over a local socket
// ($PORTTOOL_DEVICE_HOST, set by cmake/wine-run.sh). Each operation waits for the host's answer;
// one thread may read while another writes.
class WineDevice {
 public:
  // Whether there is a device host, and if not, why (for a test's skip message).
  static bool available();
  static std::string unavailableReason();
  // Whether this runs under Wine rather than Windows itself.
  static bool underWine();

  // A new pseudo-terminal, raw from the start. Throws when there is no host.
  WineDevice();
  ~WineDevice();
  WineDevice(const WineDevice&) = delete;
  WineDevice& operator=(const WineDevice&) = delete;

  const std::string& slavePath() const { return slavePath_; }

  // Makes the terminal the port `portName` (COM1, COM12) of the Wine prefix: the registry value
  // HKLM\Software\Wine\Ports that maps it when a session starts, and the link the mount
  // manager makes of it for the session running now. A test of another program that has mapped
  // the same name is waited for; the value goes with this device.
  void mapAs(const std::string& portName);
  // Maps `portName` to some other Linux path (/dev/null, a file) instead; for this test's life.
  void mapOther(const std::string& portName, const std::string& target);

  // What the device sends: bytes the program will read. Returns once they are in the terminal.
  void write(std::string_view bytes);
  // What the program wrote: exactly `count` bytes, or fewer when `timeout` passes first.
  std::string read(std::size_t count, std::chrono::milliseconds timeout);
  // Everything that arrives until nothing more comes for `quiet`.
  std::string readUntilQuiet(std::chrono::milliseconds quiet);

  // The terminal's settings as the program left them; and the ones a terminal program might
  // leave behind (cooked, 7E2, every kind of flow control, 1200 out, 300 in).
  LineSettings lineSettings();
  void messUpTheLine();
  // Bytes the device sent that the program has not read yet.
  std::size_t waitingForProgram();

  // A real ser2net on 127.0.0.1 in front of the terminal: Telnet com port control, or a raw
  // byte stream with `raw`; its TCP port. It goes with the device.
  int serveOverNetwork(bool raw = false);
  // Ends it and waits until it has gone; starts it again on the same port.
  void stopServer();
  void startServer();
  // The modem lines ser2net set on the terminal, as "DTR=1 RTS=0" (a preloaded shim keeps them,
  // since a pseudo-terminal has none); empty before it set any.
  std::string serverModemLines();

  // The device goes: its terminal hangs up and its port name leads nowhere.
  void hangUp();
  // The device comes back as a new terminal under the same port names; its path.
  std::string comeBack();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::string slavePath_;
  std::vector<std::pair<std::string, std::string>> mapped_;  // port names and what they lead to
};

}  // namespace porttool::testing
