// The port on another machine, the same on every system: the Telnet session, the handshake, the
// line settings and their answers, reading and writing with the port's time-outs, and the link
// that drops and comes back. The sockets and their waits are the system's (net/link.h).
#include "net/net_port.h"

#include "net/link.h"
#include "port/telnet.h"
#include "port_common.h"
#include "time_limits.h"

#include <algorithm>
#include <atomic>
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
using net::Io;
using net::Link;
using net::Ready;
using net::WakeEvent;
using namespace std::chrono_literals;
namespace tn = telnet;

using net::kConnectLimit;
// While the link is down, one connect attempt a second at most.
constexpr auto kRetryPeriod = 1s;
// How long a plain byte stream is watched after connecting for a server that closes at once
// with its reason (ser2net when another client has the port).
constexpr auto kRefusalWatch = 200ms;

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

}  // namespace

struct NetPort::Impl {
  std::string name;
  RemoteAddress address;
  bool comPort = false;

  // The socket. Every thread uses it under `swap` shared; only the reading thread changes it,
  // under `swap` exclusive.
  mutable std::shared_mutex swap;
  std::unique_ptr<Link> owned;
  std::atomic<Link*> link{nullptr};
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

  WakeEvent wake;       // ends the reading thread's waits
  WakeEvent writeWake;  // ends a write's wait for room: the link went or writes were cancelled
  std::atomic<bool> writesCancelled{false};

  // The device's bytes decoded, [inPos, in.size()); reading thread only, purges counted.
  std::vector<std::uint8_t> in;
  std::size_t inPos = 0;
  std::atomic<std::uint64_t> purges{0};
  std::uint64_t purgesSeen = 0;
  std::vector<std::uint8_t> raw = std::vector<std::uint8_t>(PortStream::kInputBufferSize);
  Clock::time_point lastAttempt{};
  Counters counters;  // the reading thread's waits and reads

  void markGone() {
    if (gone.exchange(true)) return;
    writeWake.notify();
    wake.notify();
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
  bool sendAll(Link* f, const std::uint8_t* bytes, std::size_t count) {
    const Clock::time_point until = Clock::now() + 1s;
    std::size_t done = 0;
    while (done < count) {
      const net::IoResult r = f->send(bytes + done, count - done);
      if (r.status == Io::Moved && r.bytes > 0) {
        done += r.bytes;
        continue;
      }
      if (r.status == Io::Failed) {
        markGone();
        return false;
      }
      const Clock::time_point now = Clock::now();
      if (now >= until) return false;
      f->awaitRoom(pollMs(now, until), nullptr);
    }
    return true;
  }

  // Sends what the session has queued.
  void flushSession(Link* f) {
    std::vector<std::uint8_t> out;
    {
      std::lock_guard lock(sessionLock);
      out = session.takePending();
    }
    if (out.empty() || !f) return;
    std::lock_guard lock(sendLock);
    sendAll(f, out.data(), out.size());
  }

  // Nothing while the link is down: what is due then is set up anew when it is back.
  void command(Link* f, tn::Command c, std::uint32_t value) {
    if (!comPort || !f) return;
    {
      std::lock_guard lock(sessionLock);
      session.command(c, value);
    }
    flushSession(f);
  }

  // One recv(), decoded onto `in`: >0 bytes came (data or Telnet), 0 nothing waits, -1 the link
  // has gone (`eof` tells a close by the server).
  long refill(Link* f, bool* eof = nullptr) {
    for (;;) {
      const net::IoResult r = f->receive(raw.data(), raw.size());
      const std::size_t n = r.bytes;
      counters.read(n);
      if (r.status == Io::Moved && n > 0) {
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
          session.receive(raw.data(), n, in);
        }
        flushSession(f);
        return static_cast<long>(n);
      }
      if (r.status == Io::WouldBlock) return 0;
      if (eof) *eof = r.status == Io::Closed;
      markGone();
      return -1;
    }
  }

  std::size_t readMore(Link* f, unsigned char* out, std::size_t count, std::size_t got) {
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
      if (f->awaitInput(true, *wait, nullptr, &counters) == Ready::Hangup) {
        markGone();
        return got;
      }
    }
  }

  // Reads until `done()` holds, the link closes or `until`; the reason when it did not hold.
  // What the server said before closing is its reason.
  // What the server said is what came from `mark` on.
  template <class Done>
  std::optional<std::string> await(Link* f, std::size_t mark, Clock::time_point until,
                                   Done&& done) {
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
      f->awaitInput(true, pollMs(now, until), nullptr);
    }
  }

  // After the connect: the Telnet opening, and the server's word that the port is ours. For a
  // plain stream, a moment's watch for a server that closes with its reason.
  std::optional<std::string> handshake(Link* f) {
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
  std::optional<std::string> setLine(Link* f, std::uint32_t speed, bool withPurge) {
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

  void sendModem(Link* f, ModemCommand c) {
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
      link = nullptr;
      owned.reset();
    }
    closed = true;
    lastAttempt = Clock::now();
  }

  // One attempt: connected, set up as at start-up without the purge, the lines as last given.
  std::optional<PortEvent> tryReconnect() {
    lastAttempt = Clock::now();
    net::Connected c = net::connectTo(address, lastAttempt + kConnectLimit, &wake);
    if (c.woken) {
      wake.drain();
      return PortEvent::Woken;
    }
    if (!c.link) return std::nullopt;
    Link* const f = c.link.get();
    std::optional<std::string> failed = handshake(f);
    if (!failed && rate) failed = setLine(f, *rate, false);
    if (failed) return std::nullopt;
    {
      std::unique_lock lock(swap);
      if (!writesCancelled) writeWake.drain();
      owned = std::move(c.link);
      link = f;
      gone = false;
      std::lock_guard linesLock(lines.lock);
      lines.restore([&](ModemCommand m) { sendModem(f, m); });
    }
    closed = false;
    return PortEvent::Back;
  }

  PortEvent waitForLink() {
    for (;;) {
      const Clock::time_point next = lastAttempt + kRetryPeriod;
      const Clock::time_point now = Clock::now();
      if (now < next) {
        const bool woken = wake.await(pollMs(now, next));
        counters.wokeUp();
        if (woken) {
          wake.drain();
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
  net::Connected c = net::connectTo(address, Clock::now() + kConnectLimit, nullptr);
  if (!c.link) throw OpenError(name, address.url, c.reason);
  if (const std::optional<std::string> failed = impl->handshake(c.link.get()))
    throw OpenError(name, address.url, *failed);
  impl->gone = false;
  impl->link = c.link.get();
  impl->owned = std::move(c.link);
  return std::unique_ptr<NetPort>(new NetPort(std::move(impl)));
}

const std::string& NetPort::url() const {
  return impl_->address.url;
}

NativeHandle NetPort::handle() const {
  const Link* const f = impl_->link.load();
  return f ? f->handle() : NativeHandle{};
}

bool NetPort::present() const {
  return !impl_->gone.load();
}

PortCounters NetPort::counters() const {
  return impl_->counters.snapshot();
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
  Link* const f = p.link.load();
  if (!f || p.gone || p.writesCancelled) return 0;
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
    const net::IoResult r = f->send(wire.data() + sent, wire.size() - sent);
    if (r.status == Io::Moved && r.bytes > 0) {
      sent += r.bytes;
      if (sent == wire.size()) return count;
      continue;
    }
    if (r.status == Io::Failed) {
      p.markGone();
      return whole(sent);
    }
    if (!limited) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    const Ready room = f->awaitRoom(pollMs(now, deadline), &p.writeWake);
    if (room == Ready::Woken) break;  // the link went, or writes were cancelled
    if (room == Ready::Hangup) {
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
  Link* const f = p.link.load();
  if (!f) return got;
  return p.readMore(f, out, count, got);
}

std::size_t NetPort::buffered() const {
  const Impl& p = *impl_;
  return p.holds() ? p.in.size() - p.inPos : 0;
}

std::size_t NetPort::readWaiting(void* buffer, std::size_t count) {
  if (count == 0) return 0;
  Impl& p = *impl_;
  p.dropIfPurged();
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t got = p.take(out, count);
  Link* const f = p.link.load();
  // A receive that brought only Telnet goes on to the next; one that would block ends it.
  while (got < count && f && !p.gone && p.refill(f) > 0) got += p.take(out + got, count - got);
  return got;
}

void NetPort::purge() {
  Impl& p = *impl_;
  {
    std::shared_lock lock(p.swap);
    p.command(p.link.load(), tn::Command::PurgeData, tn::kPurgeBoth);
  }
  p.purges.fetch_add(1, std::memory_order_release);
}

void NetPort::purgeOutput() {
  Impl& p = *impl_;
  std::shared_lock lock(p.swap);
  p.command(p.link.load(), tn::Command::PurgeData, 2);
}

void NetPort::sendModemCommand(ModemCommand command) {
  Impl& p = *impl_;
  std::shared_lock lock(p.swap);
  std::lock_guard linesLock(p.lines.lock);
  p.lines.remember(command);
  if (Link* const f = p.link.load()) p.sendModem(f, command);
}

PortEvent NetPort::wait(bool forInput) {
  Impl& p = *impl_;
  if (forInput && p.holds()) return PortEvent::Input;
  if (p.closed) return p.waitForLink();
  if (!p.gone) {
    const Ready r = p.link.load()->awaitInput(forInput, -1, &p.wake, &p.counters);
    if (r == Ready::Yes) return PortEvent::Input;
    if (r != Ready::Hangup) {
      p.wake.drain();
      return PortEvent::Woken;
    }
    p.markGone();
  }
  p.wake.drain();  // markGone's own wake-up: this is it
  p.closeGone();
  return PortEvent::Gone;
}

void NetPort::wake() {
  impl_->wake.notify();
}

void NetPort::cancelWrites() {
  impl_->writesCancelled = true;
  impl_->writeWake.notify();
}

void NetPort::configure(std::uint32_t rate) {
  Impl& p = *impl_;
  {
    std::lock_guard linesLock(p.lines.lock);
    p.rate = rate;
    p.lines.lowered();
  }
  Link* const f = p.link.load();
  // A plain stream has no purge to ask for: what has come so far is dropped here.
  if (f && !p.comPort)
    while (p.refill(f) > 0) {
    }
  if (f) {
    if (const std::optional<std::string> failed = p.setLine(f, rate, true))
      throw OpenError(p.name, p.address.url, *failed);
  }
  // What came before the purge's answer is what the purge drops.
  p.purges.fetch_add(1, std::memory_order_release);
  p.dropIfPurged();
  p.timeouts = kStartupTimeouts;
}

}  // namespace porttool::port::detail
