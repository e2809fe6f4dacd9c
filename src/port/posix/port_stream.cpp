#include "port/port_stream.h"
#include "net/net_port.h"
#include "port/posix/ports_folder.h"
#include "port/remote_address.h"
#include "port_common.h"
#include "posix/device_open.h"
#include "posix/device_watch.h"
#include "posix/line_settings.h"
#include "posix/wake_event.h"
#include "time_limits.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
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

namespace porttool::port {

namespace {

using detail::Clock;
using detail::drainEvents;
using detail::notify;
using detail::pollMs;
using detail::totalLimitMs;

// How long a start-up waits for another opener to let go: a service probing a device that has
// just appeared (ModemManager on a ttyACM) holds it for about a second.
constexpr std::chrono::milliseconds kOthersGrace{2000};

// While the device is gone, how often to look again when nothing has woken the waiter: for file
// systems without inotify, a node that changes without an event (/dev/pts), and a lock or another
// opener that let go.
constexpr int kGoneTickMs = 1000;

// The errors of a device that is no longer there (unplugged, its terminal hung up).
bool goneError(int err) {
  return err == EIO || err == ENXIO || err == ENODEV;
}

void lowerBothLines(int fd) {
  // The driver's handshake is off, so the lines stay where we put them until ApplyModemLines.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIC, &lines);
}

}  // namespace

struct PortStream::Impl {
  std::string name;
  // Whether the name led through the ports folder at start-up: a device that comes back must
  // come back the same way, never through the built-in names to another port.
  bool inPortsFolder = false;

  // The descriptor. Every thread uses it under `swap` shared; only the reading thread changes it,
  // under `swap` exclusive, so no write or modem command ever meets a closed or reused number.
  mutable std::shared_mutex swap;
  std::atomic<int> fd{-1};
  std::atomic<bool> gone{false};  // found gone by any thread
  bool closed = false;            // the reading thread's: descriptor closed, waiting for it

  Timeouts timeouts;
  std::optional<std::uint32_t> rate;  // as ConfigurePort set it; none when never configured
  // As the driver reports it after ConfigurePort; for a port on another machine, as given.
  std::atomic<std::uint32_t> speedInEffect{0};

  detail::ModemLines lines;  // its lock also guards `rate`

  int wakeFd = -1;       // ends the reading thread's waits
  int writeWakeFd = -1;  // ends a Write's wait for room: the device went or writes were cancelled
  std::atomic<bool> writesCancelled{false};
  std::unique_ptr<detail::DeviceWatch> watch;

  detail::InputBuffer input;
  detail::Counters counters;

  // A port on another machine, when the ports-folder entry names one: it does everything.
  std::unique_ptr<detail::NetPort> remote;

  ~Impl() {
    if (const int f = fd.load(); f >= 0) {
      detail::exclusiveRelease(f);
      ::close(f);
    }
    if (wakeFd >= 0) ::close(wakeFd);
    if (writeWakeFd >= 0) ::close(writeWakeFd);
  }

  void markGone() {
    if (gone.exchange(true)) return;
    notify(writeWakeFd);
    notify(wakeFd);
  }

  void issue(int f, ModemCommand command) { lines.issue(f, command); }

  // One read() into the emptied own buffer: bytes read, 0 when nothing waits, -1 when the device
  // has gone or the read failed.
  long refill(int f) {
    unsigned char* const room = input.startRefill();
    for (;;) {
      const ssize_t n = ::read(f, room, input.room());
      counters.read(n > 0 ? static_cast<std::uint64_t>(n) : 0);
      if (n > 0) {
        input.filled(static_cast<std::size_t>(n));
        return static_cast<long>(n);
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (goneError(errno)) markGone();
        return -1;
      }
      // 0: end of file on a hung-up line, or merely nothing waiting on a terminal left with
      // VMIN 0 by someone else. Only a hang-up reports in poll.
      pollfd p{f, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) {
        markGone();
        return -1;
      }
      return 0;
    }
  }

  std::size_t readMore(int f, unsigned char* out, std::size_t count, std::size_t got) {
    detail::ReadLimits limits(timeouts, count);
    if (!limits.waits()) {
      // Never configured: what is waiting now, nothing more.
      while (got < count) {
        if (refill(f) <= 0) break;
        got += input.take(out + got, count - got);
      }
      return got;
    }
    for (;;) {
      const long r = refill(f);
      if (r < 0) return got;
      if (r > 0) {
        got += input.take(out + got, count - got);
        if (got == count) return got;
        limits.byteArrived();
        continue;
      }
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

  // The reading thread's: the device has gone. Waits for a write or modem command under way
  // (each ends at once on a device that is gone), then lets go of the descriptor and its lock.
  void closeGone() {
    {
      std::unique_lock lock(swap);
      if (const int old = fd.exchange(-1); old >= 0) {
        detail::exclusiveRelease(old);
        ::close(old);
      }
    }
    closed = true;
    if (!watch) watch = std::make_unique<detail::DeviceWatch>();
  }

  // The reading thread's: opens the device again if it is back, exactly as at start-up (but
  // without waiting for other openers: the next look comes soon), configured as before, without
  // the purge, and with the modem lines as they were last given.
  bool tryReopen() {
    const std::optional<PortPath> where = resolvePort(name);
    // Watch before trying, so that nothing that changes after the try goes unnoticed. A name that
    // led through the ports folder waits for its entry there, wherever the entry points now.
    if (inPortsFolder)
      watch->watchFor(portsFolder() + "/" + name);
    else if (where)
      watch->watchFor(where->path);
    if (!where || where->inPortsFolder != inPortsFolder) return false;
    const detail::OpenedDevice opened = detail::openDevice(where->path, {});
    if (opened.fd < 0) return false;
    if (rate) {
      detail::setRawLine(opened.fd, *rate);
      lowerBothLines(opened.fd);
    }
    {
      std::unique_lock lock(swap);
      if (!writesCancelled) drainEvents(writeWakeFd);
      fd = opened.fd;
      gone = false;
      std::lock_guard linesLock(lines.lock);
      lines.restore([&](ModemCommand c) { issue(opened.fd, c); });
    }
    closed = false;
    watch.reset();
    return true;
  }

  PortEvent waitForDevice() {
    for (;;) {
      if (tryReopen()) return PortEvent::Back;
      pollfd p[2] = {{watch->fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      const int r = ::poll(p, 2, kGoneTickMs);
      counters.wokeUp();
      if (r < 0 && errno != EINTR) return PortEvent::Woken;
      if (p[1].revents & POLLIN) {
        drainEvents(wakeFd);
        return PortEvent::Woken;
      }
      if (p[0].revents & POLLIN) watch->drain();
    }
  }
};

PortStream::PortStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PortStream::~PortStream() = default;

void systemModemCall(NativeHandle device, ModemCommand command) {
  const bool raise = command == ModemCommand::SetDtr || command == ModemCommand::SetRts;
  int bits =
      command == ModemCommand::SetDtr || command == ModemCommand::ClrDtr ? TIOCM_DTR : TIOCM_RTS;
  ::ioctl(device, raise ? TIOCMBIS : TIOCMBIC, &bits);
}

std::unique_ptr<PortStream> PortStream::open(const std::string& name, ModemCalls modemCalls) {
  const std::optional<PortPath> where = resolvePort(name);
  if (!where)
    throw OpenError(name, {},
                    "no such port: no entry of that name in " + portsFolder() +
                        ", and not a name of the form COM1 (/dev/ttyS0) or COMUSB0 (/dev/ttyUSB0)");
  auto impl = std::make_unique<Impl>();
  if (where->inPortsFolder) {
    if (const std::optional<RemoteAddress> address = remoteEntry(where->path)) {
      impl->name = name;
      impl->inPortsFolder = true;
      impl->remote = detail::NetPort::open(name, *address);
      return std::unique_ptr<PortStream>(new PortStream(std::move(impl)));
    }
  }
  const detail::OpenedDevice opened = detail::openDevice(where->path, kOthersGrace);
  if (opened.fd < 0) throw OpenError(name, where->path, opened.reason);

  impl->fd = opened.fd;
  impl->name = name;
  impl->inPortsFolder = where->inPortsFolder;
  impl->lines.calls = std::move(modemCalls);
  impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl->writeWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return std::unique_ptr<PortStream>(new PortStream(std::move(impl)));
}

const std::string& PortStream::name() const {
  return impl_->name;
}

std::string PortStream::address() const {
  return impl_->remote ? impl_->remote->url() : std::string();
}

PortStream::NativeHandle PortStream::handle() const {
  if (impl_->remote) return impl_->remote->handle();
  return impl_->fd.load();
}

void PortStream::setTimeouts(const Timeouts& timeouts) {
  if (impl_->remote) impl_->remote->setTimeouts(timeouts);
  impl_->timeouts = timeouts;
}

Timeouts PortStream::timeouts() const {
  if (impl_->remote) return impl_->remote->timeouts();
  return impl_->timeouts;
}

bool PortStream::present() const {
  if (impl_->remote) return impl_->remote->present();
  return !impl_->gone.load();
}

std::size_t PortStream::Write(const void* buffer, std::size_t count) {
  if (impl_->remote) return impl_->remote->write(buffer, count);
  if (count == 0) return 0;
  Impl& p = *impl_;
  std::shared_lock lock(p.swap);
  const int f = p.fd.load();
  if (f < 0 || p.gone || p.writesCancelled) return 0;
  const auto* in = static_cast<const unsigned char*>(buffer);
  const Timeouts t = p.timeouts;
  const bool limited = t.writeMultiplier > 0 || t.writeConstant > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(totalLimitMs(
                                                        t.writeMultiplier, t.writeConstant, count));
  std::size_t done = 0;
  for (;;) {
    if (p.writesCancelled) return done;
    const ssize_t n = ::write(f, in + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      if (done == count) return done;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (goneError(errno)) p.markGone();
      return done;
    }
    // The line is full: wait for room while the time lasts.
    if (!limited) return done;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return done;
    pollfd w[2] = {{f, POLLOUT, 0}, {p.writeWakeFd, POLLIN, 0}};
    const int r = ::poll(w, 2, pollMs(now, deadline));
    if (r < 0 && errno != EINTR) return done;
    if (w[1].revents & POLLIN) return done;  // the device went, or writes were cancelled
    if (w[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      p.markGone();
      return done;
    }
  }
}

std::size_t PortStream::Read(void* buffer, std::size_t count) {
  if (impl_->remote) return impl_->remote->read(buffer, count);
  if (count == 0) return 0;
  Impl& p = *impl_;
  p.input.dropIfPurged();
  auto* out = static_cast<unsigned char*>(buffer);
  const std::size_t got = p.input.take(out, count);
  if (got == count) return got;
  // Only this thread closes the descriptor, so it needs no lock to use it.
  const int f = p.fd.load();
  if (f < 0) return got;
  return p.readMore(f, out, count, got);
}

std::size_t PortStream::buffered() const {
  if (impl_->remote) return impl_->remote->buffered();
  return impl_->input.size();
}

std::size_t PortStream::readWaiting(void* buffer, std::size_t count) {
  if (impl_->remote) return impl_->remote->readWaiting(buffer, count);
  if (count == 0) return 0;
  Impl& p = *impl_;
  p.input.dropIfPurged();
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t got = p.input.take(out, count);
  const int f = p.fd.load();
  while (got < count && f >= 0 && p.refill(f) > 0) got += p.input.take(out + got, count - got);
  return got;
}

void PortStream::purge() {
  if (impl_->remote) return impl_->remote->purge();
  Impl& p = *impl_;
  {
    std::shared_lock lock(p.swap);
    if (const int f = p.fd.load(); f >= 0) ::tcflush(f, TCIOFLUSH);
  }
  p.input.purge();
}

void PortStream::purgeOutput() {
  if (impl_->remote) return impl_->remote->purgeOutput();
  std::shared_lock lock(impl_->swap);
  if (const int f = impl_->fd.load(); f >= 0) ::tcflush(f, TCOFLUSH);
}

void PortStream::sendModemCommand(ModemCommand command) {
  if (impl_->remote) return impl_->remote->sendModemCommand(command);
  Impl& p = *impl_;
  std::shared_lock lock(p.swap);
  std::lock_guard linesLock(p.lines.lock);
  p.lines.remember(command);
  // While the device is gone the state is kept for its return.
  if (const int f = p.fd.load(); f >= 0) p.issue(f, command);
}

PortCounters PortStream::counters() const {
  if (impl_->remote) return impl_->remote->counters();
  return impl_->counters.snapshot();
}

PortEvent PortStream::wait(bool forInput) {
  if (impl_->remote) return impl_->remote->wait(forInput);
  Impl& p = *impl_;
  // What the device sent before it went is still to be read.
  if (forInput && p.input.holds()) return PortEvent::Input;
  if (p.closed) return p.waitForDevice();
  if (p.gone) {
    p.closeGone();
    return PortEvent::Gone;
  }
  // Without an eventfd (descriptors ran out) the wait is cut into slices, so wake() still works.
  const int sliceMs = p.wakeFd < 0 ? 55 : -1;
  pollfd w[2] = {{p.fd.load(), static_cast<short>(forInput ? POLLIN : 0), 0},
                 {p.wakeFd, POLLIN, 0}};
  for (;;) {
    const int r = ::poll(w, 2, sliceMs);
    p.counters.wokeUp();
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return PortEvent::Woken;
    if (w[1].revents & POLLIN) {
      drainEvents(p.wakeFd);
      return PortEvent::Woken;
    }
    if (w[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      p.markGone();
      drainEvents(p.wakeFd);  // markGone's own wake-up: this is it
      p.closeGone();
      return PortEvent::Gone;
    }
    if (w[0].revents & POLLIN) return PortEvent::Input;
  }
}

void PortStream::wake() {
  if (impl_->remote) return impl_->remote->wake();
  notify(impl_->wakeFd);
}

void PortStream::cancelWrites() {
  if (impl_->remote) return impl_->remote->cancelWrites();
  impl_->writesCancelled = true;
  notify(impl_->writeWakeFd);
}

std::uint32_t PortStream::lineSpeed() const {
  return impl_->speedInEffect.load();
}

void ConfigurePort(PortStream& port, std::int32_t speed) {
  PortStream::Impl& p = *port.impl_;
  // -1 means 4294967295 to the driver, as a 32-bit rate would.
  const std::uint32_t rate = static_cast<std::uint32_t>(speed);
  p.speedInEffect = rate;
  if (p.remote) return p.remote->configure(rate);
  {
    std::shared_lock lock(p.swap);
    if (const int f = p.fd.load(); f >= 0) {
      detail::setRawLine(f, rate);
      // A refusal is not reported; what the line is at is read back.
      if (const std::uint32_t now = detail::lineRate(f); now != 0) p.speedInEffect = now;
      lowerBothLines(f);
    }
    std::lock_guard linesLock(p.lines.lock);
    p.rate = rate;
    p.lines.lowered();
  }
  port.purge();

  port.setTimeouts(kStartupTimeouts);
}

}  // namespace porttool::port
