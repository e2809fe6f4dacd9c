#include "net/net_port.h"

#include "port/telnet.h"
#include "port_common.h"
#include "posix/wake_event.h"
#include "time_limits.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace porttool::port::detail {

namespace {

using detail::Clock;
using detail::pollMs;
using detail::totalLimitMs;
using namespace std::chrono_literals;
namespace tn = telnet;

// A connect that takes longer than this has failed; so has a server that has not given the port
// or answered the line settings in that time.
constexpr auto kConnectLimit = 5s;
// While the link is down, one connect attempt a second at most.
constexpr auto kRetryPeriod = 1s;
// How long a plain byte stream is watched after connecting for a server that closes at once
// with its reason (ser2net when another client has the port).
constexpr auto kRefusalWatch = 200ms;
// Keep-alive: probes after 5 s without traffic, one a second, five unanswered is a dead link;
// and data unacknowledged for 10 s is one too.
constexpr int kKeepIdleS = 5;
constexpr int kKeepIntervalS = 1;
constexpr int kKeepCount = 5;
constexpr unsigned kUserTimeoutMs = 10000;

std::string errorText(int err) {
  return std::strerror(err);
}

// What a server said before it closed, fit for one line: printable text, trimmed.
std::string serverWords(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    if (text.size() >= 200) break;
    if (b == '\r' || b == '\n' || b == '\t')
      text += ' ';
    else if (b >= 0x20 && b < 0x7F)
      text += static_cast<char>(b);
  }
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  std::string squeezed;
  for (const char c : text)
    if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
  return squeezed;
}

void tune(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

// Why a connection could not be made; empty when it was.
struct Connected {
  int fd = -1;
  std::string reason;
  bool woken = false;
};

// A non-blocking connect to each address in turn until one answers, all within `until`; a
// write to `wakeFd` ends it.
Connected connectTo(const RemoteAddress& address, Clock::time_point until, int wakeFd) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(address.host.c_str(), address.service.c_str(), &hints, &found);
      rc != 0) {
    return {-1, "the name " + address.host + " does not resolve (" + ::gai_strerror(rc) + ")"};
  }
  Connected result{-1, "no address"};
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      result.reason = errorText(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) < 0) err = errno;
    if (err == EINPROGRESS) {
      pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
      int r = 0;
      do {
        r = ::poll(p, wakeFd >= 0 ? 2 : 1, pollMs(Clock::now(), until));
      } while (r < 0 && errno == EINTR);
      if (wakeFd >= 0 && (p[1].revents & POLLIN)) {
        ::close(fd);
        ::freeaddrinfo(found);
        return {-1, "woken", true};
      }
      if (r == 0) {
        err = ETIMEDOUT;
      } else {
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
      }
    }
    if (err == 0) {
      tune(fd);
      ::freeaddrinfo(found);
      return {fd, {}};
    }
    ::close(fd);
    if (err == ETIMEDOUT) {
      result.reason = "no answer from " + address.host + " port " + address.service + " in " +
                      std::to_string(kConnectLimit.count()) + " s";
      if (Clock::now() >= until) break;
    } else if (err == ECONNREFUSED) {
      result.reason = "connection refused by " + address.host + " port " + address.service;
    } else {
      result.reason = errorText(err);
    }
  }
  ::freeaddrinfo(found);
  return result;
}

}  // namespace

struct NetPort::Impl {
  std::string name;
  RemoteAddress address;
  bool comPort = false;

  // The socket. Every thread uses it under `swap` shared; only the reading thread changes it,
  // under `swap` exclusive.
  mutable std::shared_mutex swap;
  std::atomic<int> fd{-1};
  std::atomic<bool> gone{false};
  bool closed = false;  // the reading thread's: socket closed, connecting again

  Timeouts timeouts;
  std::optional<std::uint32_t> rate;

  // The Telnet state: the reading thread feeds it, any thread queues commands.
  std::mutex sessionLock;
  tn::Session session{false};
  // One writer on the socket at a time, so commands never land inside a run of data.
  std::mutex sendLock;

  ModemLines lines;

  int wakeFd = -1;
  int writeWakeFd = -1;
  std::atomic<bool> writesCancelled{false};

  // The device's bytes decoded, [inPos, in.size()); reading thread only, purges counted.
  std::vector<std::uint8_t> in;
  std::size_t inPos = 0;
  std::atomic<std::uint64_t> purges{0};
  std::uint64_t purgesSeen = 0;
  std::vector<std::uint8_t> raw = std::vector<std::uint8_t>(PortStream::kInputBufferSize);
  Clock::time_point lastAttempt{};

  ~Impl() {
    if (const int f = fd.load(); f >= 0) ::close(f);
    if (wakeFd >= 0) ::close(wakeFd);
    if (writeWakeFd >= 0) ::close(writeWakeFd);
  }

  void markGone() {
    if (gone.exchange(true)) return;
    notify(writeWakeFd);
    notify(wakeFd);
  }

  bool holds() const {
    return inPos < in.size() && purges.load(std::memory_order_acquire) == purgesSeen;
  }

  void dropIfPurged() {
    if (const std::uint64_t p = purges.load(std::memory_order_acquire); p != purgesSeen) {
      purgesSeen = p;
      in.clear();
      inPos = 0;
    }
  }

  std::size_t take(unsigned char* out, std::size_t count) {
    const std::size_t n = std::min(count, in.size() - inPos);
    if (n > 0) std::memcpy(out, in.data() + inPos, n);
    inPos += n;
    if (inPos == in.size()) {
      in.clear();
      inPos = 0;
    }
    return n;
  }

  // Writes all of `bytes` (commands, answers) within a second; a socket that takes none of it in
  // that time is a dead link.
  bool sendAll(int f, const std::uint8_t* bytes, std::size_t count) {
    const Clock::time_point until = Clock::now() + 1s;
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::send(f, bytes + done, count - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        markGone();
        return false;
      }
      const Clock::time_point now = Clock::now();
      if (now >= until) return false;
      pollfd p{f, POLLOUT, 0};
      ::poll(&p, 1, pollMs(now, until));
    }
    return true;
  }

  // Sends what the session has queued.
  void flushSession(int f) {
    std::vector<std::uint8_t> out;
    {
      std::lock_guard lock(sessionLock);
      out = session.takePending();
    }
    if (out.empty() || f < 0) return;
    std::lock_guard lock(sendLock);
    sendAll(f, out.data(), out.size());
  }

  // Nothing while the link is down: what is due then is set up anew when it is back.
  void command(int f, tn::Command c, std::uint32_t value) {
    if (!comPort || f < 0) return;
    {
      std::lock_guard lock(sessionLock);
      session.command(c, value);
    }
    flushSession(f);
  }

  // One recv(), decoded onto `in`: >0 bytes came (data or Telnet), 0 nothing waits, -1 the link
  // has gone (`eof` tells a close by the server).
  long refill(int f, bool* eof = nullptr) {
    for (;;) {
      const ssize_t n = ::recv(f, raw.data(), raw.size(), 0);
      if (n > 0) {
        if (inPos == in.size()) {
          in.clear();
          inPos = 0;
        }
        if (!comPort) {
          in.insert(in.end(), raw.begin(), raw.begin() + n);
          return static_cast<long>(n);
        }
        {
          std::lock_guard lock(sessionLock);
          session.receive(raw.data(), static_cast<std::size_t>(n), in);
        }
        flushSession(f);
        return static_cast<long>(n);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      if (eof) *eof = n == 0;
      markGone();
      return -1;
    }
  }

  std::size_t readMore(int f, unsigned char* out, std::size_t count, std::size_t got) {
    detail::ReadLimits limits(timeouts, count);
    for (;;) {
      const std::size_t before = in.size() - inPos;
      const long r = refill(f);
      if (r < 0) return got + take(out + got, count - got);
      if (r > 0) {
        const bool data = in.size() - inPos > before;
        got += take(out + got, count - got);
        if (got == count) return got;
        if (data) limits.byteArrived();
        continue;
      }
      if (!limits.waits()) return got;
      const std::optional<int> wait = limits.nextWaitMs(got);
      if (!wait) return got;
      pollfd p{f, POLLIN, 0};
      const int pr = ::poll(&p, 1, *wait);
      if (pr < 0 && errno != EINTR) return got;
      if (pr > 0 && !(p.revents & POLLIN)) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) markGone();
        return got;
      }
    }
  }

  // Reads until `done()` holds, the link closes or `until`; the reason when it did not hold.
  // What the server said before closing is its reason.
  // What the server said is what came from `mark` on.
  template <class Done>
  std::optional<std::string> await(int f, std::size_t mark, Clock::time_point until, Done&& done) {
    for (;;) {
      {
        std::lock_guard lock(sessionLock);
        if (done(session)) return std::nullopt;
      }
      bool eof = false;
      const long r = refill(f, &eof);
      if (r < 0) {
        const std::vector<std::uint8_t> said(
            in.begin() + static_cast<long>(std::min(mark, in.size())), in.end());
        const std::string words = serverWords(said);
        if (!words.empty()) return "the server refused the port: " + words;
        return eof ? std::string("the server closed the connection")
                   : std::string("the connection failed");
      }
      if (r > 0) continue;
      const Clock::time_point now = Clock::now();
      if (now >= until) return std::string("timeout");
      pollfd p[2] = {{f, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      ::poll(p, 1, pollMs(now, until));
    }
  }

  // After the connect: the Telnet opening, and the server's word that the port is ours. For a
  // plain stream, a moment's watch for a server that closes with its reason.
  std::optional<std::string> handshake(int f) {
    {
      std::lock_guard lock(sessionLock);
      session = tn::Session(comPort);
      if (comPort) session.start();
    }
    flushSession(f);
    const std::size_t mark = in.size();
    const Clock::time_point until = Clock::now() + kConnectLimit;
    if (!comPort) {
      const std::optional<std::string> r =
          await(f, mark, Clock::now() + kRefusalWatch, [](const tn::Session&) { return false; });
      if (r && *r != "timeout") return r;
      return std::nullopt;
    }
    std::optional<std::string> r =
        await(f, mark, until, [](const tn::Session& s) { return s.comPortAccepted().has_value(); });
    if (r) {
      if (*r != "timeout") return r;
      return std::string("the server does not speak RFC 2217 (no answer to the com port option)");
    }
    {
      std::lock_guard lock(sessionLock);
      if (!*session.comPortAccepted())
        return std::string("the server does not speak RFC 2217 (it refused the com port option)");
      // A query of the speed (value 0): a server that has given the port answers it; one that
      // has not says why and closes.
      session.command(tn::Command::SetBaudRate, 0);
    }
    flushSession(f);
    r = await(f, mark, until,
              [](const tn::Session& s) { return s.answer(tn::Command::SetBaudRate).has_value(); });
    if (r && *r == "timeout") return std::string("the server did not answer the com port commands");
    return r;
  }

  // The line settings as at start-up, the purge only when asked; waits for the answers.
  std::optional<std::string> setLine(int f, std::uint32_t speed, bool withPurge) {
    if (!comPort) return std::nullopt;
    {
      std::lock_guard lock(sessionLock);
      session.command(tn::Command::SetBaudRate, speed);
      session.command(tn::Command::SetDataSize, 8);
      session.command(tn::Command::SetParity, tn::kParityNone);
      session.command(tn::Command::SetStopSize, tn::kOneStopBit);
      session.command(tn::Command::SetControl, tn::kNoFlowControl);
      session.command(tn::Command::SetControl, tn::kDtrOff);
      session.command(tn::Command::SetControl, tn::kRtsOff);
      if (withPurge) session.command(tn::Command::PurgeData, tn::kPurgeBoth);
    }
    flushSession(f);
    const std::optional<std::string> r =
        await(f, in.size(), Clock::now() + kConnectLimit,
              [](const tn::Session& s) { return s.settingsAnswered(); });
    if (r) return *r == "timeout" ? std::string("the server did not answer the line settings") : *r;
    std::lock_guard lock(sessionLock);
    if (const auto& m = session.mismatch()) {
      switch (m->command) {
        case tn::Command::SetBaudRate:
          return "the server set the speed to " + std::to_string(m->answered) + ", not " +
                 std::to_string(m->asked);
        case tn::Command::SetDataSize:
          return "the server refused 8 data bits";
        case tn::Command::SetParity:
          return std::string("the server refused no parity");
        default:
          return std::string("the server refused one stop bit");
      }
    }
    return std::nullopt;
  }

  void sendModem(int f, ModemCommand c) {
    std::uint8_t v = tn::kDtrOn;
    switch (c) {
      case ModemCommand::SetDtr:
        v = tn::kDtrOn;
        break;
      case ModemCommand::ClrDtr:
        v = tn::kDtrOff;
        break;
      case ModemCommand::SetRts:
        v = tn::kRtsOn;
        break;
      case ModemCommand::ClrRts:
        v = tn::kRtsOff;
        break;
    }
    command(f, tn::Command::SetControl, v);
  }

  void closeGone() {
    {
      std::unique_lock lock(swap);
      if (const int old = fd.exchange(-1); old >= 0) ::close(old);
    }
    closed = true;
    lastAttempt = Clock::now();
  }

  // One attempt: connected, set up as at start-up without the purge, the lines as last given.
  std::optional<PortEvent> tryReconnect() {
    lastAttempt = Clock::now();
    Connected c = connectTo(address, lastAttempt + kConnectLimit, wakeFd);
    if (c.woken) {
      drainEvents(wakeFd);
      return PortEvent::Woken;
    }
    if (c.fd < 0) return std::nullopt;
    std::optional<std::string> failed = handshake(c.fd);
    if (!failed && rate) failed = setLine(c.fd, *rate, false);
    if (failed) {
      ::close(c.fd);
      return std::nullopt;
    }
    {
      std::unique_lock lock(swap);
      if (!writesCancelled) drainEvents(writeWakeFd);
      fd = c.fd;
      gone = false;
      std::lock_guard linesLock(lines.lock);
      lines.restore([&](ModemCommand m) { sendModem(c.fd, m); });
    }
    closed = false;
    return PortEvent::Back;
  }

  PortEvent waitForLink() {
    for (;;) {
      const Clock::time_point next = lastAttempt + kRetryPeriod;
      const Clock::time_point now = Clock::now();
      if (now < next) {
        pollfd p{wakeFd, POLLIN, 0};
        const int r = ::poll(&p, 1, pollMs(now, next));
        if (r > 0 && (p.revents & POLLIN)) {
          drainEvents(wakeFd);
          return PortEvent::Woken;
        }
        continue;
      }
      if (const std::optional<PortEvent> e = tryReconnect()) return *e;
    }
  }
};

NetPort::NetPort(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NetPort::~NetPort() = default;

std::unique_ptr<NetPort> NetPort::open(const std::string& name, const RemoteAddress& address) {
  auto impl = std::make_unique<Impl>();
  impl->name = name;
  impl->address = address;
  impl->comPort = address.protocol == RemoteAddress::Protocol::Rfc2217;
  const Connected c = connectTo(address, Clock::now() + kConnectLimit, -1);
  if (c.fd < 0) throw OpenError(name, address.url, c.reason);
  if (const std::optional<std::string> failed = impl->handshake(c.fd)) {
    ::close(c.fd);
    throw OpenError(name, address.url, *failed);
  }
  impl->gone = false;
  impl->fd = c.fd;
  impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl->writeWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return std::unique_ptr<NetPort>(new NetPort(std::move(impl)));
}

const std::string& NetPort::url() const {
  return impl_->address.url;
}

int NetPort::handle() const {
  return impl_->fd.load();
}

bool NetPort::present() const {
  return !impl_->gone.load();
}

void NetPort::setTimeouts(const Timeouts& timeouts) {
  impl_->timeouts = timeouts;
}

Timeouts NetPort::timeouts() const {
  return impl_->timeouts;
}

std::size_t NetPort::write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  Impl& p = *impl_;
  std::shared_lock lock(p.swap);
  const int f = p.fd.load();
  if (f < 0 || p.gone || p.writesCancelled) return 0;
  const auto* src = static_cast<const std::uint8_t*>(buffer);
  std::vector<std::uint8_t> wire;
  if (p.comPort)
    tn::Session::encode(src, count, wire);
  else
    wire.assign(src, src + count);
  const Timeouts t = p.timeouts;
  const bool limited = t.writeMultiplier > 0 || t.writeConstant > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(totalLimitMs(
                                                        t.writeMultiplier, t.writeConstant, count));
  // How many of the caller's bytes the first `sent` wire bytes hold, whole.
  const auto whole = [&](std::size_t sent) {
    if (!p.comPort) return sent;
    std::size_t bytes = 0;
    std::size_t at = 0;
    while (bytes < count) {
      const std::size_t width = src[bytes] == tn::kIac ? 2 : 1;
      if (at + width > sent) break;
      at += width;
      ++bytes;
    }
    return bytes;
  };
  std::lock_guard sending(p.sendLock);
  std::size_t sent = 0;
  for (;;) {
    if (p.writesCancelled) break;
    const ssize_t n = ::send(f, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      if (sent == wire.size()) return count;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      p.markGone();
      return whole(sent);
    }
    if (!limited) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    pollfd w[2] = {{f, POLLOUT, 0}, {p.writeWakeFd, POLLIN, 0}};
    const int r = ::poll(w, 2, pollMs(now, deadline));
    if (r < 0 && errno != EINTR) break;
    if (w[1].revents & POLLIN) break;
    if (w[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      p.markGone();
      return whole(sent);
    }
  }
  // Stopped between the two halves of a doubled 255: the other half goes too, or the server
  // would read the next byte as a command.
  const std::size_t bytes = whole(sent);
  std::size_t end = 0;
  for (std::size_t i = 0; i < bytes; ++i) end += src[i] == tn::kIac && p.comPort ? 2 : 1;
  if (end < sent) p.sendAll(f, wire.data() + sent, 1);
  return sent > end ? bytes + 1 : bytes;
}

std::size_t NetPort::read(void* buffer, std::size_t count) {
  if (count == 0) return 0;
  Impl& p = *impl_;
  p.dropIfPurged();
  auto* out = static_cast<unsigned char*>(buffer);
  const std::size_t got = p.take(out, count);
  if (got == count) return got;
  const int f = p.fd.load();
  if (f < 0) return got;
  return p.readMore(f, out, count, got);
}

void NetPort::purge() {
  Impl& p = *impl_;
  {
    std::shared_lock lock(p.swap);
    p.command(p.fd.load(), tn::Command::PurgeData, tn::kPurgeBoth);
  }
  p.purges.fetch_add(1, std::memory_order_release);
}

void NetPort::purgeOutput() {
  Impl& p = *impl_;
  std::shared_lock lock(p.swap);
  p.command(p.fd.load(), tn::Command::PurgeData, 2);
}

void NetPort::sendModemCommand(ModemCommand command) {
  Impl& p = *impl_;
  std::shared_lock lock(p.swap);
  std::lock_guard linesLock(p.lines.lock);
  p.lines.remember(command);
  if (const int f = p.fd.load(); f >= 0) p.sendModem(f, command);
}

PortEvent NetPort::wait(bool forInput) {
  Impl& p = *impl_;
  if (forInput && p.holds()) return PortEvent::Input;
  if (p.closed) return p.waitForLink();
  if (p.gone) {
    drainEvents(p.wakeFd);  // markGone's own wake-up: this is it
    p.closeGone();
    return PortEvent::Gone;
  }
  // POLLRDHUP: a server that closes is seen even while nothing is read.
  pollfd w[2] = {{p.fd.load(), static_cast<short>((forInput ? POLLIN : 0) | POLLRDHUP), 0},
                 {p.wakeFd, POLLIN, 0}};
  for (;;) {
    const int r = ::poll(w, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return PortEvent::Woken;
    if (w[1].revents & POLLIN) {
      drainEvents(p.wakeFd);
      return PortEvent::Woken;
    }
    if (forInput && (w[0].revents & POLLIN)) return PortEvent::Input;
    if (w[0].revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) {
      p.markGone();
      drainEvents(p.wakeFd);
      p.closeGone();
      return PortEvent::Gone;
    }
  }
}

void NetPort::wake() {
  notify(impl_->wakeFd);
}

void NetPort::cancelWrites() {
  impl_->writesCancelled = true;
  notify(impl_->writeWakeFd);
}

void NetPort::configure(std::uint32_t rate) {
  Impl& p = *impl_;
  {
    std::lock_guard linesLock(p.lines.lock);
    p.rate = rate;
    p.lines.lowered();
  }
  const int f = p.fd.load();
  // A plain stream has no purge to ask for: what has come so far is dropped here.
  if (f >= 0 && !p.comPort)
    while (p.refill(f) > 0) {
    }
  if (f >= 0) {
    if (const std::optional<std::string> failed = p.setLine(f, rate, true))
      throw OpenError(p.name, p.address.url, *failed);
  }
  // What came before the purge's answer is what the purge drops.
  p.purges.fetch_add(1, std::memory_order_release);
  p.dropIfPurged();
  p.timeouts = kStartupTimeouts;
}

}  // namespace porttool::port::detail
