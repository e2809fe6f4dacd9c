#include "support/wine_device.h"
#include "support/wine_frames.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h, which must come before it
#include <windows.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace porttool::testing {

namespace {

using frames::getU32;
using frames::putU32;

// An empty variable counts as unset, so available() and the constructor agree on whether there is
// a host.
const char* hostAddress() {
  const char* value = std::getenv("PORTTOOL_DEVICE_HOST");
  return value && *value ? value : nullptr;
}

// Splits at commas and drops empty parts: "A,,B" gives A and B, and an empty list gives an empty
// set.
std::set<std::string> names(const std::string& list) {
  std::set<std::string> out;
  std::stringstream in(list);
  std::string name;
  while (std::getline(in, name, ','))
    if (!name.empty()) out.insert(name);
  return out;
}

// Reads words of the form key=value separated by white space, such as "csize=8 vmin=1". Words
// without "=" and unknown keys are passed over, and a key that does not come keeps its default (-1
// for vmin and vtime). A number that cannot be read throws from the std::sto* call.
LineSettings parseLine(const std::string& text) {
  LineSettings s;
  s.text = text;
  std::stringstream in(text);
  std::string pair;
  while (in >> pair) {
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = pair.substr(0, eq);
    const std::string value = pair.substr(eq + 1);
    if (key == "ispeed") s.inputSpeed = static_cast<std::uint32_t>(std::stoul(value));
    if (key == "ospeed") s.outputSpeed = static_cast<std::uint32_t>(std::stoul(value));
    if (key == "other") s.otherSpeed = value == "1";
    if (key == "csize") s.dataBits = std::stoi(value);
    if (key == "iflag") s.iflag = names(value);
    if (key == "oflag") s.oflag = names(value);
    if (key == "cflag") s.cflag = names(value);
    if (key == "lflag") s.lflag = names(value);
    if (key == "vmin") s.vmin = std::stoi(value);
    if (key == "vtime") s.vtime = std::stoi(value);
  }
  return s;
}

// HKLM\Software\Wine\Ports: what Wine's mount manager maps the COM ports of a session to when
// it starts. Set as well as the link, so a mount manager that starts while a test runs maps the
// name to the same terminal rather than to a serial port of the machine (/dev/ttyS*) it finds.
constexpr const char* kPortsKey = "Software\\Wine\\Ports";

// RegCreateKeyExA opens the key when it exists already, so values of other ports under it stay.
void setPortValue(const std::string& name, const std::string& target) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPortsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("cannot open HKLM\\Software\\Wine\\Ports");
  // The size of a REG_SZ value counts its terminating zero, hence the + 1.
  RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(target.c_str()),
                 static_cast<DWORD>(target.size() + 1));
  RegCloseKey(key);
}

// Removes the value when it still names `target`: another test may have the name by now.
void removePortValue(const std::string& name, const std::string& target) {
  HKEY key = nullptr;
  // Without the key there is nothing to remove. Returning quietly matters because the destructor
  // of WineDevice calls this.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPortsKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS)
    return;
  char value[512] = {};
  // One byte less than the buffer, so the comparison below finds a terminating zero even if the
  // registry value was stored without one.
  DWORD size = sizeof value - 1;
  if (RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                       &size) == ERROR_SUCCESS &&
      target == value)
    RegDeleteValueA(key, name.c_str());
  RegCloseKey(key);
}

}  // namespace

// One socket to the host; a thread of its own takes the answers, which come per kind of
// operation in the order asked: writes ('W'), reads ('R') and everything else, one at a time each.
struct WineDevice::Connection {
  SOCKET socket = INVALID_SOCKET;
  std::mutex sending;
  std::mutex writes, reads, controls;  // one request of each kind under way
  std::mutex answers;
  std::condition_variable answered;
  // Answers not taken yet, by kind: the answering operation ('E' for an error), then its payload.
  std::map<char, std::string> waiting;
  bool closed = false;
  std::thread receiver;

  explicit Connection(const char* address) {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    const std::string text(address);
    // Splits host:port at the last colon. The host part has to be a dotted IPv4 address, as
    // inet_pton looks up no names.
    const std::size_t colon = text.rfind(':');
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(std::stoi(text.substr(colon + 1))));
    inet_pton(AF_INET, text.substr(0, colon).c_str(), &to.sin_addr);
    socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET ||
        ::connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      throw std::runtime_error("cannot reach the device host at " + text);
    // Requests are small and each waits for its answer, so they should leave at once instead of
    // being held back to be joined with later data.
    const BOOL one = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    // Started last: receive() uses the connected socket at once.
    receiver = std::thread([this] { receive(); });
  }

  // The shutdown ends a recv that is blocking the receiver thread, so the join can finish. The
  // join has to come before the members go, since the thread uses the mutexes and the slots.
  ~Connection() {
    shutdown(socket, SD_BOTH);
    closesocket(socket);
    if (receiver.joinable()) receiver.join();
    WSACleanup();
  }

  void receive() {
    std::string in;
    char buffer[65536];
    for (;;) {
      const int n = recv(socket, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      in.append(buffer, static_cast<std::size_t>(n));
      while (const std::size_t size = frames::completeFrame(in)) {
        // Everything but writes and reads answers the control operation that asked, errors too.
        const char op = in[0] == 'W' || in[0] == 'R' ? in[0] : 'C';
        {
          std::lock_guard lock(answers);
          waiting[op] = in[0] + std::string(frames::payloadOf(in, size));
        }
        answered.notify_all();
        in.erase(0, size);
      }
    }
    std::lock_guard lock(answers);
    closed = true;
    answered.notify_all();
  }

  void send(char op, std::string_view payload) {
    const std::string frame = frames::frame(op, payload);
    std::lock_guard lock(sending);
    std::string_view left = frame;
    while (!left.empty()) {
      // May take fewer bytes than offered, so the loop goes on with the rest.
      const int n = ::send(socket, left.data(), static_cast<int>(left.size()), 0);
      if (n <= 0) throw std::runtime_error("the device host went away");
      left.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Sends one request and waits for its answer's payload; `kind` is the answer's slot. An error
  // throws: told by the answer's operation, never by its payload, which may be binary (a number
  // whose first byte is 'E').
  std::string ask(char op, std::string_view payload, char kind) {
    send(op, payload);
    std::unique_lock lock(answers);
    answered.wait(lock, [&] { return closed || waiting.count(kind) > 0; });
    if (waiting.count(kind) == 0) throw std::runtime_error("the device host went away");
    std::string answer = std::move(waiting[kind]);
    waiting.erase(kind);
    if (answer[0] == 'E') throw std::runtime_error("device host: " + answer.substr(1));
    return answer.substr(1);
  }

  std::string control(char op, std::string_view payload = {}) {
    std::lock_guard lock(controls);
    return ask(op, payload, 'C');
  }
};

bool WineDevice::available() {
  return hostAddress() != nullptr;
}

std::string WineDevice::unavailableReason() {
  return "no pseudo-terminal to play the device: these tests run under Wine "
         "(ctest --preset windows), where cmake/wine-run.sh starts the device host";
}

// Wine's ntdll exports wine_get_version; the ntdll of Windows does not.
bool WineDevice::underWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

WineDevice::WineDevice() {
  const char* address = hostAddress();
  if (!address) throw std::runtime_error(unavailableReason());
  connection_ = std::make_unique<Connection>(address);
  slavePath_ = connection_->control('O');
}

WineDevice::~WineDevice() {
  // Runs while the connection is still open, as members are destroyed after this body.
  for (const auto& [name, target] : mapped_) removePortValue(name, target);
}

void WineDevice::mapAs(const std::string& portName) {
  // The host comes first: if it refuses, control() throws and no registry value is left behind.
  connection_->control('M', portName);
  setPortValue(portName, slavePath_);
  mapped_.emplace_back(portName, slavePath_);
}

void WineDevice::mapOther(const std::string& portName, const std::string& target) {
  // The zero byte marks where the port name ends and the target begins.
  connection_->control('L', portName + std::string(1, '\0') + target);
  setPortValue(portName, target);
  mapped_.emplace_back(portName, target);
}

void WineDevice::write(std::string_view bytes) {
  std::lock_guard lock(connection_->writes);
  connection_->ask('W', bytes, 'W');
}

// The request is three 32-bit numbers: byte count, timeout and quiet time, both times in
// milliseconds. The quiet time is 0 here.
std::string WineDevice::read(std::size_t count, std::chrono::milliseconds timeout) {
  std::string request;
  putU32(request, static_cast<std::uint32_t>(count));
  putU32(request, static_cast<std::uint32_t>(timeout.count()));
  putU32(request, 0);
  std::lock_guard lock(connection_->reads);
  return connection_->ask('R', request, 'R');
}

std::string WineDevice::readUntilQuiet(std::chrono::milliseconds quiet) {
  std::string request;
  // Count and timeout are at their largest, so the quiet time is what ends the read.
  putU32(request, 0xFFFFFFFFu);
  putU32(request, 0xFFFFFFFFu);
  putU32(request, static_cast<std::uint32_t>(quiet.count()));
  std::lock_guard lock(connection_->reads);
  return connection_->ask('R', request, 'R');
}

LineSettings WineDevice::lineSettings() {
  return parseLine(connection_->control('A'));
}

void WineDevice::messUpTheLine() {
  connection_->control('S');
}

std::size_t WineDevice::waitingForProgram() {
  return getU32(connection_->control('I'), 0);
}

int WineDevice::serveOverNetwork(bool raw) {
  return static_cast<int>(getU32(connection_->control('T', raw ? "raw" : "rfc2217"), 0));
}

void WineDevice::stopServer() {
  connection_->control('K');
}

void WineDevice::startServer() {
  connection_->control('G');
}

std::string WineDevice::serverModemLines() {
  return connection_->control('D');
}

void WineDevice::hangUp() {
  connection_->control('H');
}

std::string WineDevice::comeBack() {
  slavePath_ = connection_->control('N');
  for (auto& [name, target] : mapped_) {
    // Names that mapOther led to a file or /dev/null keep their target; those on a pseudo-terminal
    // move to the new one. Updating `target` also lets the destructor recognise the value as its
    // own.
    if (target.rfind("/dev/pts/", 0) != 0) continue;
    target = slavePath_;
    setPortValue(name, target);
  }
  return slavePath_;
}

}  // namespace porttool::testing
