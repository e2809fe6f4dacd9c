// The connection on POSIX: a non-blocking socket, poll, and an eventfd as the wake-up.
#include "net/link.h"

#include "posix/wake_event.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace porttool::port::detail::net {

struct WakeEvent::System {
  int fd = -1;
};

// If the eventfd can't be made, fd stays negative; poll ignores a negative descriptor, so a wait
// then simply runs to its timeout.
WakeEvent::WakeEvent() : system_(std::make_unique<System>()) {
  system_->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

WakeEvent::~WakeEvent() {
  if (system_->fd >= 0) ::close(system_->fd);
}

void WakeEvent::notify() {
  detail::notify(system_->fd);
}

void WakeEvent::drain() {
  drainEvents(system_->fd);
}

// Only polls and reads nothing from the eventfd, so the wake-up that ended this wait would end the
// next one too unless it is drained in between.
bool WakeEvent::await(int ms) {
  pollfd p{system_->fd, POLLIN, 0};
  int r = 0;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & POLLIN);
}

struct Link::System {
  int fd = -1;
};

// Takes over the descriptor with the System; the destructor closes it.
Link::Link(std::unique_ptr<System> system) : system_(std::move(system)) {}

Link::~Link() {
  if (system_->fd >= 0) ::close(system_->fd);
}

NativeHandle Link::handle() const {
  return system_->fd;
}

IoResult Link::send(const std::uint8_t* bytes, std::size_t count) {
  for (;;) {
    // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE, which by default
    // ends the process; this way it comes back as Failed.
    const ssize_t n = ::send(system_->fd, bytes, count, MSG_NOSIGNAL);
    // May be fewer bytes than asked when the socket's buffer is nearly full; the caller has to
    // send the rest.
    if (n >= 0) return {Io::Moved, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Io::WouldBlock, 0};
    return {Io::Failed, 0};
  }
}

IoResult Link::receive(std::uint8_t* bytes, std::size_t count) {
  for (;;) {
    const ssize_t n = ::recv(system_->fd, bytes, count, 0);
    if (n > 0) return {Io::Moved, static_cast<std::size_t>(n)};
    // For a stream, 0 is the peer's orderly end. A call with `count` 0 would also get 0 and look
    // like Closed, so `count` must be at least 1.
    if (n == 0) return {Io::Closed, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Io::WouldBlock, 0};
    return {Io::Failed, 0};
  }
}

namespace {

// poll on the socket for `events`, and on the wake-up when given. With `closing`, a server that
// closes its side counts too (POLLRDHUP), so that it is seen even while nothing is read.
Ready awaitEvents(int fd, short events, bool closing, int ms, WakeEvent* wake, Counters* counters) {
  pollfd p[2] = {{fd, static_cast<short>(events | (closing ? POLLRDHUP : 0)), 0},
                 {wake ? wake->system().fd : -1, POLLIN, 0}};
  int r = 0;
  do {
    r = ::poll(p, wake ? 2 : 1, ms);
    if (counters) counters->wokeUp();
  } while (r < 0 && errno == EINTR);
  // An error other than an interruption is passed off as a wake-up, which sends the caller back to
  // look at its state.
  if (r < 0) return Ready::Woken;
  if (r == 0) return Ready::Timeout;
  // The wake-up is looked at before the socket. Input that came at the same moment is not lost:
  // poll reports it again on the next wait.
  if (wake && (p[1].revents & POLLIN)) return Ready::Woken;
  // Tested before the hang-up flags, because POLLIN and POLLHUP can come together while bytes are
  // still unread.
  if (p[0].revents & events) return Ready::Yes;
  if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Ready::Hangup;
  // A server that closed its side: what it sent before is still to be read.
  if (p[0].revents & POLLRDHUP) return events ? Ready::Yes : Ready::Hangup;
  return Ready::Timeout;
}

}  // namespace

// Without `input` no socket events are asked for, so only the end of the connection shows, as
// Hangup. With it, a server's close gives Yes, and the receive that follows finds the remaining
// bytes or Closed.
Ready Link::awaitInput(bool input, int ms, WakeEvent* wake, Counters* counters) {
  return awaitEvents(system_->fd, input ? POLLIN : 0, true, ms, wake, counters);
}

// Does not ask for POLLRDHUP: a server that has closed its sending side may still take bytes.
Ready Link::awaitRoom(int ms, WakeEvent* wake) {
  return awaitEvents(system_->fd, POLLOUT, false, ms, wake, nullptr);
}

namespace {

// Results are ignored on purpose of use: the connection works without any one of these options.
void tune(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
  const unsigned userTimeout = kUserTimeoutMs;
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

}  // namespace

// Tries the resolved addresses in order under one shared deadline and returns the first that
// connects. On failure the link is null and the reason is that of the last address tried.
Connected connectTo(const RemoteAddress& address, Clock::time_point until, WakeEvent* wake) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service must be digits, which parseRemoteAddress ensures, so no service name is looked up.
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(address.host.c_str(), address.service.c_str(), &hints, &found);
      rc != 0)
    return {nullptr, unresolvedText(address, ::gai_strerror(rc))};
  Connected result{nullptr, "no address"};
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      result.reason = std::strerror(errno);
      continue;
    }
    int err = 0;
    // A non-blocking connect normally returns at once with EINPROGRESS; 0 means it is already
    // connected, and any other error is final for this address.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) < 0) err = errno;
    if (err == EINPROGRESS) {
      pollfd p[2] = {{fd, POLLOUT, 0}, {wake ? wake->system().fd : -1, POLLIN, 0}};
      int r = 0;
      do {
        r = ::poll(p, wake ? 2 : 1, pollMs(Clock::now(), until));
      } while (r < 0 && errno == EINTR);
      if (wake && (p[1].revents & POLLIN)) {
        ::close(fd);
        ::freeaddrinfo(found);
        return {nullptr, "woken", true};
      }
      if (r == 0) {
        err = ETIMEDOUT;
      } else {
        // The socket turns writable when the attempt ends, well or badly; SO_ERROR tells which,
        // with 0 for connected.
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
      }
    }
    if (err == 0) {
      tune(fd);
      ::freeaddrinfo(found);
      auto system = std::make_unique<Link::System>();
      system->fd = fd;
      return {std::make_unique<Link>(std::move(system)), {}};
    }
    ::close(fd);
    if (err == ETIMEDOUT) {
      result.reason = noAnswerText(address);
      // ETIMEDOUT can also be the system's own, before the deadline; then the next address still
      // gets its turn.
      if (Clock::now() >= until) break;
    } else if (err == ECONNREFUSED) {
      result.reason = refusedText(address);
    } else {
      result.reason = std::strerror(err);
    }
  }
  ::freeaddrinfo(found);
  return result;
}

}  // namespace porttool::port::detail::net
