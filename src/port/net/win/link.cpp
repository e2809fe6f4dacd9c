// The connection on Windows: a Winsock socket whose network events (WSAEventSelect) are the
// waits, and an event as the wake-up.
//
// A socket carries one event object, and taking its events (WSAEnumNetworkEvents) clears them
// for every thread. The reading thread and a sender may wait at the same time, so whoever takes
// the events hands them on: "bytes to read" and "room to send" each have an event of their own
// that stays set until the thread it is for has looked. A wait that watches nothing that can
// happen (an idle port) costs nothing.
#include "net/link.h"

#include "base/win/system_reason.h"
#include "base/win/wide_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h, which they build on
#include <mstcpip.h>
#include <windows.h>

#include <atomic>
#include <climits>
#include <mutex>

namespace porttool::port::detail::net {

namespace {

// The keep-alive options of Windows 10 1709 and later (ws2ipdef.h), which MinGW's headers may
// lack; older systems take the times through SIO_KEEPALIVE_VALS and count probes themselves.
#ifndef TCP_KEEPIDLE
constexpr int TCP_KEEPIDLE = 3;
#endif
#ifndef TCP_KEEPCNT
constexpr int TCP_KEEPCNT = 16;
#endif
#ifndef TCP_KEEPINTVL
constexpr int TCP_KEEPINTVL = 17;
#endif
// The longest a segment is retransmitted before the connection is dropped, in seconds.
#ifndef TCP_MAXRT
constexpr int TCP_MAXRT = 5;
#endif

// Winsock is started once per process, on first use, and left to the process's end.
bool winsockStarted() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

DWORD waitMs(int ms) {
  return ms < 0 ? INFINITE : static_cast<DWORD>(ms);
}

}  // namespace

struct WakeEvent::System {
  HANDLE event = nullptr;  // manual reset: given until drained, as an eventfd is
};

WakeEvent::WakeEvent() : system_(std::make_unique<System>()) {
  system_->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

WakeEvent::~WakeEvent() {
  if (system_->event) ::CloseHandle(system_->event);
}

void WakeEvent::notify() {
  if (system_->event) ::SetEvent(system_->event);
}

void WakeEvent::drain() {
  if (system_->event) ::ResetEvent(system_->event);
}

bool WakeEvent::await(int ms) {
  if (!system_->event) {
    ::Sleep(waitMs(ms));
    return false;
  }
  return ::WaitForSingleObject(system_->event, waitMs(ms)) == WAIT_OBJECT_0;
}

struct Link::System {
  SOCKET socket = INVALID_SOCKET;
  WSAEVENT network = WSA_INVALID_EVENT;  // the socket's events, cleared by whoever takes them
  HANDLE input = nullptr;                // bytes to read (or the end), for the reading thread
  HANDLE room = nullptr;                 // room to send (or the end), for a sender
  std::mutex lock;                       // one taker of the socket's events at a time
  std::atomic<bool> ended{false};        // the server closed, or the link broke
  bool connectDone = false;
  int connectError = 0;

  System() {
    network = ::WSACreateEvent();
    input = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    room = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~System() {
    if (socket != INVALID_SOCKET) ::closesocket(socket);
    if (network != WSA_INVALID_EVENT) ::WSACloseEvent(network);
    if (input) ::CloseHandle(input);
    if (room) ::CloseHandle(room);
  }
  bool usable() const { return network != WSA_INVALID_EVENT && input && room; }

  // Takes the socket's events and hands each on to the thread it is for.
  void collect() {
    std::lock_guard taking(lock);
    WSANETWORKEVENTS events{};
    if (::WSAEnumNetworkEvents(socket, network, &events) != 0) {
      ended = true;
      ::SetEvent(input);
      ::SetEvent(room);
      return;
    }
    if (events.lNetworkEvents & FD_CONNECT) {
      connectDone = true;
      connectError = events.iErrorCode[FD_CONNECT_BIT];
    }
    if (events.lNetworkEvents & FD_READ) ::SetEvent(input);
    if (events.lNetworkEvents & FD_WRITE) ::SetEvent(room);
    if (events.lNetworkEvents & FD_CLOSE) {
      ended = true;
      ::SetEvent(input);
      ::SetEvent(room);
    }
  }

  // Until `ready` (none: only the end counts), `wake` or `ms`. What was ready stays so for the
  // end; otherwise the thread takes it and looks for itself (a receive or send that would block
  // asks the socket to tell again).
  Ready await(HANDLE ready, bool endIsHangup, int ms, WakeEvent* wake, Counters* counters) {
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
      if ((!ready || endIsHangup) && ended) return Ready::Hangup;
      HANDLE objects[3];
      DWORD count = 0;
      if (wake && wake->system().event) objects[count++] = wake->system().event;
      const DWORD readyAt = count;
      if (ready) objects[count++] = ready;
      const DWORD networkAt = count;
      objects[count++] = network;
      DWORD limit = INFINITE;
      if (ms >= 0) {
        const ULONGLONG spent = ::GetTickCount64() - start;
        limit = spent >= static_cast<ULONGLONG>(ms) ? 0 : static_cast<DWORD>(ms - spent);
      }
      const DWORD r = ::WaitForMultipleObjects(count, objects, FALSE, limit);
      if (counters) counters->wokeUp();
      if (r == WAIT_TIMEOUT) return Ready::Timeout;
      if (r < WAIT_OBJECT_0 || r >= WAIT_OBJECT_0 + count) return Ready::Hangup;
      const DWORD which = r - WAIT_OBJECT_0;
      if (which == networkAt) {
        collect();
        continue;
      }
      if (ready && which == readyAt) {
        if (ended) return endIsHangup ? Ready::Hangup : Ready::Yes;
        ::ResetEvent(ready);
        return Ready::Yes;
      }
      return Ready::Woken;
    }
  }
};

Link::Link(std::unique_ptr<System> system) : system_(std::move(system)) {}

Link::~Link() = default;

NativeHandle Link::handle() const {
  return reinterpret_cast<NativeHandle>(system_->socket);
}

IoResult Link::send(const std::uint8_t* bytes, std::size_t count) {
  const int n = ::send(system_->socket, reinterpret_cast<const char*>(bytes),
                       static_cast<int>(std::min<std::size_t>(count, INT_MAX)), 0);
  if (n >= 0) return {Io::Moved, static_cast<std::size_t>(n)};
  if (::WSAGetLastError() == WSAEWOULDBLOCK) return {Io::WouldBlock, 0};
  return {Io::Failed, 0};
}

IoResult Link::receive(std::uint8_t* bytes, std::size_t count) {
  const int n = ::recv(system_->socket, reinterpret_cast<char*>(bytes),
                       static_cast<int>(std::min<std::size_t>(count, INT_MAX)), 0);
  if (n > 0) return {Io::Moved, static_cast<std::size_t>(n)};
  if (n == 0) return {Io::Closed, 0};
  if (::WSAGetLastError() == WSAEWOULDBLOCK) return {Io::WouldBlock, 0};
  return {Io::Failed, 0};
}

Ready Link::awaitInput(bool input, int ms, WakeEvent* wake, Counters* counters) {
  return system_->await(input ? system_->input : nullptr, false, ms, wake, counters);
}

Ready Link::awaitRoom(int ms, WakeEvent* wake) {
  return system_->await(system_->room, true, ms, wake, nullptr);
}

namespace {

void tune(SOCKET s) {
  const auto set = [s](int level, int name, DWORD value) {
    return ::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
  };
  set(IPPROTO_TCP, TCP_NODELAY, 1);
  set(SOL_SOCKET, SO_KEEPALIVE, 1);
  if (!(set(IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS) &&
        set(IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS))) {
    tcp_keepalive times{1, kKeepIdleS * 1000u, kKeepIntervalS * 1000u};
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &times, sizeof times, nullptr, 0, &returned, nullptr,
               nullptr);
  }
  set(IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
  set(IPPROTO_TCP, TCP_MAXRT, kUserTimeoutMs / 1000);
}

}  // namespace

Connected connectTo(const RemoteAddress& address, Clock::time_point until, WakeEvent* wake) {
  if (!winsockStarted()) return {nullptr, "the system's sockets could not be started"};
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_ADDRCONFIG;
  ADDRINFOW* found = nullptr;
  if (const int rc = ::GetAddrInfoW(wideFromUtf8(address.host).c_str(),
                                    wideFromUtf8(address.service).c_str(), &hints, &found);
      rc != 0)
    return {nullptr, unresolvedText(address, systemReason(static_cast<DWORD>(rc)))};
  Connected result{nullptr, "no address"};
  for (ADDRINFOW* a = found; a; a = a->ai_next) {
    auto system = std::make_unique<Link::System>();
    system->socket = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (system->socket == INVALID_SOCKET || !system->usable()) {
      result.reason = systemReason(static_cast<DWORD>(::WSAGetLastError()));
      continue;
    }
    // Makes the socket non-blocking, and its events the waits.
    if (::WSAEventSelect(system->socket, system->network,
                         FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
      result.reason = systemReason(static_cast<DWORD>(::WSAGetLastError()));
      continue;
    }
    int err = 0;
    if (::connect(system->socket, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0)
      err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
      err = WSAETIMEDOUT;
      for (;;) {
        HANDLE objects[2] = {system->network, wake ? wake->system().event : nullptr};
        const DWORD r = ::WaitForMultipleObjects(wake && objects[1] ? 2 : 1, objects, FALSE,
                                                 static_cast<DWORD>(pollMs(Clock::now(), until)));
        if (r == WAIT_OBJECT_0 + 1) {
          ::FreeAddrInfoW(found);
          return {nullptr, "woken", true};
        }
        if (r != WAIT_OBJECT_0) break;
        system->collect();
        if (system->connectDone) {
          err = system->connectError;
          break;
        }
      }
    }
    if (err == 0) {
      tune(system->socket);
      ::FreeAddrInfoW(found);
      return {std::make_unique<Link>(std::move(system)), {}};
    }
    if (err == WSAETIMEDOUT) {
      result.reason = noAnswerText(address);
      if (Clock::now() >= until) break;
    } else if (err == WSAECONNREFUSED) {
      result.reason = refusedText(address);
    } else {
      result.reason = systemReason(static_cast<DWORD>(err));
    }
  }
  ::FreeAddrInfoW(found);
  return result;
}

}  // namespace porttool::port::detail::net
