// The serial port on Windows: one handle opened without sharing for overlapped I/O, its line
// settings and time-outs through the communications functions.
//
// The reading thread keeps one WaitCommEvent (a byte received, a line error) outstanding and
// waits on it and on its wake-up event with no time-out, so an idle port costs nothing; when it
// ends, ClearCommError tells how many bytes wait (and the line errors, counted) and one read takes
// them all. Writes are overlapped requests of their own, so a send never holds up reception, and
// modem commands and purges never wait behind a read. A device that goes (an adapter pulled)
// shows as a request failing with the handle no longer answering; the reading thread then closes
// the handle and opens the port again until it is back.
#include "port/port_stream.h"
#include "net/net_port.h"
#include "port/remote_address.h"
#include "port/win/port_changes.h"
#include "port/win/ports_file.h"
#include "port_common.h"
#include "win/comm_calls.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>

namespace porttool::port {

using win::Outcome;
using win::Request;

namespace {

// While the device is gone, it is opened again when Windows tells of a port that came; and,
// for drivers that tell nothing, once in this time.
constexpr DWORD kGoneTickMs = 1000;
// After Windows told of a port, how often and how long to try: the name may lead to the device a
// moment before its driver takes an open (or while a service probes it).
constexpr DWORD kToldTickMs = 50;
constexpr auto kToldTries = std::chrono::milliseconds(1000);
// While reception is off, how often to look whether the device is still there: no request is
// outstanding that would tell.
constexpr DWORD kPausedCheckMs = 1000;

// The Windows name of a port: every port through the device namespace, so that COM10 and above
// open as COM1 does.
std::string deviceName(const std::string& name) {
  return "\\\\.\\" + name;
}

}  // namespace

struct PortStream::Impl {
  std::string name;
  std::string device;

  // The handle. Every thread uses it under `swap` shared; only the reading thread changes it,
  // under `swap` exclusive, so no write or modem command meets a closed handle.
  mutable std::shared_mutex swap;
  std::atomic<HANDLE> handle{INVALID_HANDLE_VALUE};
  std::atomic<bool> gone{false};
  bool closed = false;  // the reading thread's: handle closed, waiting for the device

  // The port as it was found, given back at close.
  DCB original{};
  COMMTIMEOUTS originalTimeouts{};

  Timeouts timeouts;
  std::optional<DCB> line;  // as the driver took it from ConfigurePort; none when never configured
  bool timeoutsGiven = false;

  detail::ModemLines lines;  // its lock also guards `line`
  // The rate the driver reports after ConfigurePort's settings (the one before, when it refused
  // the new one).
  std::atomic<std::uint32_t> speedInEffect{0};

  // A wake-up for the reading thread: the flag says one is due, the event ends a wait. An event
  // left set with no flag is a stale one.
  std::atomic<bool> wakeDue{false};
  HANDLE wakeEvent = nullptr;
  // Set once, by cancelWrites: ends every write under way and to come.
  HANDLE cancelEvent = nullptr;
  std::atomic<bool> writesCancelled{false};

  // The reading thread's requests: the event wait, outstanding between its waits, and reads.
  Request eventWait;
  bool eventWaitPending = false;
  DWORD eventMask = 0;
  Request reading;
  // Some drivers (Wine's, for a pseudo-terminal) end every event wait at once as cancelled; the
  // thread then waits on a read that ends with the first byte instead. That read stays
  // outstanding across wake-ups and pauses until its byte comes, and no other read is made
  // meanwhile: a read cancelled just as its byte came may lose the byte on some drivers (Wine),
  // and a second read could pass it.
  bool eventsWork = true;
  int cancelledInARow = 0;
  bool untimedReads = false;  // the driver has the read-wait's time-outs (none), not `timeouts`
  Request readWaitRequest;
  bool readWaitPending = false;
  unsigned char waitedByte = 0;
  bool byteHeld = false;         // the read-wait's byte, not yet in `input`
  std::uint64_t heldPurges = 0;  // input.purges() when the read-wait began

  detail::InputBuffer input;  // what the reading thread read ahead
  // The reading thread's, from the first time the device went: ports that Windows says came.
  std::unique_ptr<win::PortChanges> changes;
  detail::Counters counters;

  // A port on another machine, when the ports folder names one: it does everything.
  std::unique_ptr<detail::NetPort> remote;

  ~Impl() {
    if (eventWaitPending) {
      ::CancelIoEx(handle.load(), eventWait.overlapped());
      win::finish(handle.load(), eventWait);
    }
    if (readWaitPending) {
      ::CancelIoEx(handle.load(), readWaitRequest.overlapped());
      win::finish(handle.load(), readWaitRequest);
    }
    win::closeDevice(handle.load(), original, originalTimeouts);
    if (wakeEvent) ::CloseHandle(wakeEvent);
    if (cancelEvent) ::CloseHandle(cancelEvent);
  }

  void markGone() {
    if (gone.exchange(true)) return;
    if (wakeEvent) ::SetEvent(wakeEvent);
  }

  // Takes a wake-up that is due.
  bool woken() { return wakeDue.exchange(false); }

  void issue(HANDLE h, ModemCommand command) { lines.issue(h, command); }

  // A request that failed: whether the device went with it. A cancelled one, or a write's
  // time-out, counts only when the handle no longer answers either.
  bool lostWith(HANDLE h, DWORD error) {
    if (error == ERROR_SUCCESS) return false;
    if (win::lostDevice(error) || !win::stillThere(h)) {
      markGone();
      return true;
    }
    return false;
  }

  // The reading thread's: the event wait outstanding. False when the device has gone.
  bool armEventWait(HANDLE h) {
    if (eventWaitPending || !eventWait.usable()) return true;
    eventMask = 0;
    if (::WaitCommEvent(h, &eventMask, eventWait.start())) {
      // Already there: the event stays set, and the next wait takes it at once.
      eventWaitPending = true;
      return true;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      eventWaitPending = true;
      return true;
    }
    // A driver without events still reads: the wait falls back to its slices.
    return !lostWith(h, error);
  }

  // The reading thread's: the event wait has ended. False when the device has gone.
  bool takeEvent(HANDLE h) {
    eventWaitPending = false;
    const Outcome outcome = win::finish(h, eventWait);
    if (outcome.error == ERROR_OPERATION_ABORTED && win::stillThere(h)) {
      if (++cancelledInARow >= 3) eventsWork = false;
      return true;
    }
    cancelledInARow = 0;
    return !lostWith(h, outcome.error);
  }

  // The driver's read time-outs: the port's own for Read, or none at all (a read that waits for
  // its count however long it takes) for the read-wait.
  void useTimeouts(HANDLE h, bool untimed) {
    if (untimed == untimedReads) return;
    COMMTIMEOUTS t = win::driverTimeouts(timeouts);
    if (untimed)
      t.ReadIntervalTimeout = t.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutConstant = 0;
    if (::SetCommTimeouts(h, &t)) untimedReads = untimed;
  }

  // The reading thread's wait where the driver's events don't work: an untimed read of one byte,
  // left outstanding until it ends (the wait blocks on it and on the wake-up event); what follows
  // the byte is taken once it has come. False when the device has gone.
  bool startReadWait(HANDLE h) {
    useTimeouts(h, true);
    heldPurges = input.purges();
    if (::ReadFile(h, &waitedByte, 1, nullptr, readWaitRequest.start())) {
      // Already there: the request's event is set, and the next block collects it at once.
      readWaitPending = true;
      return true;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      readWaitPending = true;
      return true;
    }
    return !lostWith(h, error);
  }

  // The reading thread's: the read-wait has ended; its byte is held for the next look. False
  // when the device has gone.
  bool collectReadWait(HANDLE h) {
    readWaitPending = false;
    const Outcome outcome = win::finish(h, readWaitRequest);
    counters.read(outcome.bytes);
    if (outcome.bytes > 0) {
      byteHeld = true;
      return true;
    }
    // A hung-up line may end the read with nothing and no error.
    if (outcome.error == ERROR_SUCCESS && !win::stillThere(h)) {
      markGone();
      return false;
    }
    return !lostWith(h, outcome.error);
  }

  // How long a Read of `count` may wait at most by its time-outs (the interval alone: no limit).
  DWORD readBudget(std::size_t count) const {
    if (timeouts.readMultiplier > 0 || timeouts.readConstant > 0) {
      const std::uint64_t ms = std::uint64_t(std::max(timeouts.readMultiplier, 0)) * count +
                               std::uint64_t(std::max(timeouts.readConstant, 0));
      return static_cast<DWORD>(std::min<std::uint64_t>(ms, INFINITE - 1));
    }
    return timeouts.readInterval > 0 ? INFINITE : 0;
  }

  // The reading thread's, with no read-wait outstanding: the read-wait's byte when one is held
  // (unless a purge came after its read began), then everything the driver has waiting, in one
  // read, into the emptied own buffer; and the line errors since the last look. Bytes taken, or
  // -1 when the device has gone with none.
  long takeWaiting(HANDLE h) {
    unsigned char* room = nullptr;
    std::size_t kept = 0;
    if (byteHeld) {
      byteHeld = false;
      room = input.startRefill();
      if (heldPurges == input.purges()) room[kept++] = waitedByte;
      input.filled(kept);
    }
    if (h == INVALID_HANDLE_VALUE) return static_cast<long>(kept);
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(h, &errors, &status)) {
      markGone();
      return kept > 0 ? static_cast<long>(kept) : -1;
    }
    counters.lineErrors(errors);
    if (status.cbInQue == 0) return static_cast<long>(kept);
    if (!room) room = input.startRefill();
    const DWORD ask =
        static_cast<DWORD>(std::min<std::size_t>(status.cbInQue, input.room() - kept));
    const Outcome outcome = win::readNow(h, reading, room + kept, ask);
    counters.read(outcome.bytes);
    input.filled(kept + outcome.bytes);
    if (lostWith(h, outcome.error) && kept + outcome.bytes == 0) return -1;
    return static_cast<long>(kept + outcome.bytes);
  }

  // The reading thread's: blocks until the wake-up event, the event wait (when outstanding) or
  // `ms`; which one, as WaitForMultipleObjects tells.
  DWORD block(DWORD ms, HANDLE request = nullptr) {
    const HANDLE objects[2] = {wakeEvent, request};
    const DWORD count = request ? 2 : 1;
    const DWORD r = ::WaitForMultipleObjects(count, objects, FALSE, ms);
    counters.wokeUp();
    return r;
  }

  void closeGone() {
    {
      std::unique_lock lock(swap);
      if (const HANDLE old = handle.exchange(INVALID_HANDLE_VALUE); old != INVALID_HANDLE_VALUE) {
        ::CancelIoEx(old, nullptr);
        if (eventWaitPending) win::finish(old, eventWait);
        // A byte the read-wait took before the device went is still served.
        if (readWaitPending) {
          const Outcome outcome = win::finish(old, readWaitRequest);
          counters.read(outcome.bytes);
          if (outcome.bytes > 0) byteHeld = true;
        }
        ::CloseHandle(old);
      }
    }
    eventWaitPending = false;
    readWaitPending = false;
    closed = true;
  }

  // The reading thread's: opens the device again if it is back (held by another program counts
  // as not back), with the line settings and time-outs as before, without the purge, and with
  // the modem lines as they were last given.
  bool tryReopen() {
    const win::Opened opened = win::openDevice(device);
    if (opened.handle == INVALID_HANDLE_VALUE) return false;
    if (line) {
      DCB settings = *line;
      ::SetCommState(opened.handle, &settings);
    }
    if (timeoutsGiven) {
      COMMTIMEOUTS t = win::driverTimeouts(timeouts);
      ::SetCommTimeouts(opened.handle, &t);
    }
    {
      std::unique_lock lock(swap);
      handle = opened.handle;
      gone = false;
      std::lock_guard linesLock(lines.lock);
      lines.restore([&](ModemCommand c) { issue(opened.handle, c); });
    }
    closed = false;
    untimedReads = false;
    return true;
  }

  PortEvent waitForDevice() {
    if (!changes) changes = std::make_unique<win::PortChanges>();
    auto toldUntil = std::chrono::steady_clock::time_point::min();
    for (;;) {
      if (woken()) return PortEvent::Woken;
      if (tryReopen()) return PortEvent::Back;
      const bool told = std::chrono::steady_clock::now() < toldUntil;
      if (block(told ? kToldTickMs : kGoneTickMs, changes->event()) == WAIT_OBJECT_0 + 1)
        toldUntil = std::chrono::steady_clock::now() + kToldTries;
    }
  }

  PortEvent goneNow() {
    markGone();
    closeGone();
    return PortEvent::Gone;
  }
};

PortStream::PortStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PortStream::~PortStream() = default;

void systemModemCall(NativeHandle device, ModemCommand command) {
  ::EscapeCommFunction(static_cast<HANDLE>(device), win::escapeCode(command));
}

std::unique_ptr<PortStream> PortStream::open(const std::string& name, ModemCalls modemCalls) {
  // A name is one device, never a path into another namespace.
  if (name.find_first_of(std::string_view("\\/\0", 3)) != std::string::npos)
    throw OpenError(name, {}, "no such port: a port name holds no \\ or /");
  if (const std::optional<PortsFileEntry> entry = portsFileEntryFor(name)) {
    const std::optional<RemoteAddress> address = parseRemoteAddress(entry->url);
    if (!address)
      throw OpenError(name, entry->file,
                      "its line names no rfc2217://HOST:PORT or tcp://HOST:PORT: " + entry->url);
    auto impl = std::make_unique<Impl>();
    impl->name = name;
    impl->remote = detail::NetPort::open(name, *address);
    return std::unique_ptr<PortStream>(new PortStream(std::move(impl)));
  }
  const std::string device = deviceName(name);
  const win::Opened opened = win::openDevice(device);
  if (opened.handle == INVALID_HANDLE_VALUE) throw OpenError(name, device, opened.reason);

  auto impl = std::make_unique<Impl>();
  impl->handle = opened.handle;
  impl->original = opened.original;
  impl->originalTimeouts = opened.originalTimeouts;
  impl->name = name;
  impl->device = device;
  impl->lines.calls = std::move(modemCalls);
  impl->wakeEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  impl->cancelEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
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
  const HANDLE h = impl_->handle.load();
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void PortStream::setTimeouts(const Timeouts& timeouts) {
  if (impl_->remote) return impl_->remote->setTimeouts(timeouts);
  Impl& p = *impl_;
  std::shared_lock lock(p.swap);
  p.timeouts = timeouts;
  p.timeoutsGiven = true;
  if (const HANDLE h = p.handle.load(); h != INVALID_HANDLE_VALUE) {
    COMMTIMEOUTS t = win::driverTimeouts(timeouts);
    ::SetCommTimeouts(h, &t);
  }
  p.untimedReads = false;
}

Timeouts PortStream::timeouts() const {
  if (impl_->remote) return impl_->remote->timeouts();
  return impl_->timeouts;
}

bool PortStream::present() const {
  if (impl_->remote) return impl_->remote->present();
  return !impl_->gone.load();
}

PortCounters PortStream::counters() const {
  if (impl_->remote) return impl_->remote->counters();
  return impl_->counters.snapshot();
}

std::size_t PortStream::Write(const void* buffer, std::size_t count) {
  if (impl_->remote) return impl_->remote->write(buffer, count);
  if (count == 0) return 0;
  Impl& p = *impl_;
  std::shared_lock lock(p.swap);
  const HANDLE h = p.handle.load();
  if (h == INVALID_HANDLE_VALUE || p.gone || p.writesCancelled) return 0;
  Request request;
  if (!request.usable()) return 0;
  // The driver ends the write within its time-out; a count beyond 32 bits goes in pieces.
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count && !p.writesCancelled) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    if (!::WriteFile(h, in + done, piece, nullptr, request.start())) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) {
        p.lostWith(h, error);
        break;
      }
      const HANDLE objects[2] = {request.event(), p.cancelEvent};
      if (::WaitForMultipleObjects(2, objects, FALSE, INFINITE) != WAIT_OBJECT_0)
        ::CancelIoEx(h, request.overlapped());
    }
    const Outcome outcome = win::finish(h, request);
    done += outcome.bytes;
    if (outcome.error != ERROR_SUCCESS) {
      // A cancel of our own is no sign of the device; a time-out reported as an error neither.
      if (!p.writesCancelled) p.lostWith(h, outcome.error);
      break;
    }
    if (outcome.bytes < piece) break;  // the time ran out
  }
  return done;
}

std::size_t PortStream::Read(void* buffer, std::size_t count) {
  if (impl_->remote) return impl_->remote->read(buffer, count);
  if (count == 0) return 0;
  Impl& p = *impl_;
  p.input.dropIfPurged();
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t got = p.input.take(out, count);
  if (got == count) return got;
  // Only this thread closes the handle, so it needs no lock to use it.
  const HANDLE h = p.handle.load();
  if (p.readWaitPending || p.byteHeld) {
    // A read without a wait for input first: the read-wait's byte comes before anything else.
    if (p.readWaitPending) {
      if (::WaitForSingleObject(p.readWaitRequest.event(), p.readBudget(count - got)) !=
          WAIT_OBJECT_0)
        ::CancelIoEx(h, p.readWaitRequest.overlapped());
      p.collectReadWait(h);
    }
    if (p.byteHeld && p.takeWaiting(p.gone ? INVALID_HANDLE_VALUE : h) > 0) {
      got += p.input.take(out + got, count - got);
      if (got == count) return got;
    }
  }
  if (h == INVALID_HANDLE_VALUE) return got;
  p.useTimeouts(h, false);
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 30));
  const Outcome outcome = win::readNow(h, p.reading, out + got, ask);
  p.counters.read(outcome.bytes);
  p.lostWith(h, outcome.error);
  return got + outcome.bytes;
}

std::size_t PortStream::buffered() const {
  if (impl_->remote) return impl_->remote->buffered();
  return impl_->input.size();
}

std::size_t PortStream::readWaiting(void* buffer, std::size_t count) {
  // A port on another machine: what its socket holds besides.
  if (impl_->remote) return impl_->remote->readWaiting(buffer, count);
  // Only the port's own buffer: what the driver holds besides is asked for at the next wait,
  // whose event says it has come.
  if (count == 0) return 0;
  impl_->input.dropIfPurged();
  return impl_->input.take(static_cast<unsigned char*>(buffer), count);
}

void PortStream::purge() {
  if (impl_->remote) return impl_->remote->purge();
  Impl& p = *impl_;
  {
    std::shared_lock lock(p.swap);
    if (const HANDLE h = p.handle.load(); h != INVALID_HANDLE_VALUE)
      ::PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  }
  p.input.purge();
}

void PortStream::purgeOutput() {
  if (impl_->remote) return impl_->remote->purgeOutput();
  std::shared_lock lock(impl_->swap);
  if (const HANDLE h = impl_->handle.load(); h != INVALID_HANDLE_VALUE)
    ::PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
}

void PortStream::sendModemCommand(ModemCommand command) {
  if (impl_->remote) return impl_->remote->sendModemCommand(command);
  Impl& p = *impl_;
  std::shared_lock lock(p.swap);
  std::lock_guard linesLock(p.lines.lock);
  p.lines.remember(command);
  // While the device is gone the state is kept for its return.
  if (const HANDLE h = p.handle.load(); h != INVALID_HANDLE_VALUE) p.issue(h, command);
}

PortEvent PortStream::wait(bool forInput) {
  if (impl_->remote) return impl_->remote->wait(forInput);
  Impl& p = *impl_;
  p.input.dropIfPurged();
  // What the device sent before it went is still to be read.
  if (forInput && p.input.holds()) return PortEvent::Input;
  if (p.closed) {
    if (forInput && p.byteHeld && p.takeWaiting(INVALID_HANDLE_VALUE) > 0) return PortEvent::Input;
    return p.waitForDevice();
  }
  const HANDLE h = p.handle.load();
  for (;;) {
    // A write that found the device gone may have found it first.
    if (p.gone) return p.goneNow();
    if (p.woken()) return PortEvent::Woken;
    if (forInput && !p.readWaitPending) {
      // The event wait goes out first: a byte that comes after the look below ends it.
      if (p.eventsWork && !p.armEventWait(h)) return p.goneNow();
      // A wake-up that came during a read counts first: its bytes wait for reception.
      const long got = p.takeWaiting(h);
      if (got < 0) return p.goneNow();
      if (p.woken()) return PortEvent::Woken;
      if (got > 0) return PortEvent::Input;
      if (!p.eventsWork && !p.startReadWait(h)) return p.goneNow();
    }
    // Receiving, the event wait or the read-wait ends the block. Paused, nothing more is read
    // (a read-wait under way is still collected, its byte held), and now and then a look whether
    // the device is still there.
    const HANDLE request = p.eventWaitPending  ? p.eventWait.event()
                           : p.readWaitPending ? p.readWaitRequest.event()
                                               : nullptr;
    const DWORD ms = !forInput ? kPausedCheckMs : request ? INFINITE : 55;
    const DWORD r = p.block(ms, request);
    if (r == WAIT_OBJECT_0 + 1) {
      if (p.eventWaitPending ? !p.takeEvent(h) : !p.collectReadWait(h)) return p.goneNow();
    } else if (r == WAIT_TIMEOUT && !forInput) {
      if (!win::stillThere(h)) return p.goneNow();
    }
  }
}

void PortStream::wake() {
  if (impl_->remote) return impl_->remote->wake();
  impl_->wakeDue = true;
  if (impl_->wakeEvent) ::SetEvent(impl_->wakeEvent);
}

void PortStream::cancelWrites() {
  if (impl_->remote) return impl_->remote->cancelWrites();
  Impl& p = *impl_;
  p.writesCancelled = true;
  // Every write waits on this event beside its own: it cancels its request and returns at once.
  if (p.cancelEvent) ::SetEvent(p.cancelEvent);
  purgeOutput();
}

std::uint32_t PortStream::lineSpeed() const {
  return impl_->speedInEffect.load();
}

void ConfigurePort(PortStream& port, std::int32_t speed) {
  PortStream::Impl& p = *port.impl_;
  // -1 means 4294967295 to the server, as a 32-bit rate does; a port on another machine keeps
  // the rate given.
  p.speedInEffect = static_cast<std::uint32_t>(speed);
  if (p.remote) return p.remote->configure(static_cast<std::uint32_t>(speed));
  {
    std::shared_lock lock(p.swap);
    const HANDLE h = p.handle.load();
    DCB line{};
    line.DCBlength = sizeof line;
    if (h == INVALID_HANDLE_VALUE || !::GetCommState(h, &line)) {
      line = DCB{};
      line.DCBlength = sizeof line;
    }
    // -1 means 4294967295 to the driver, as a 32-bit rate does.
    line.BaudRate = static_cast<DWORD>(static_cast<std::uint32_t>(speed));
    // The flags word holds only fBinary: no parity check, no CTS/DSR flow, DTR and RTS under
    // EscapeCommFunction alone (both low until then), no XON/XOFF, NUL bytes and bytes with
    // errors passed through, reads and writes not stopped by line errors.
    line.fBinary = 1;
    line.fParity = 0;
    line.fOutxCtsFlow = 0;
    line.fOutxDsrFlow = 0;
    line.fDtrControl = DTR_CONTROL_DISABLE;
    line.fDsrSensitivity = 0;
    line.fTXContinueOnXoff = 0;
    line.fOutX = 0;
    line.fInX = 0;
    line.fErrorChar = 0;
    line.fNull = 0;
    line.fRtsControl = RTS_CONTROL_DISABLE;
    line.fAbortOnError = 0;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    // A refusal is not reported; what the line is at is read back.
    p.speedInEffect = line.BaudRate;
    if (h != INVALID_HANDLE_VALUE) {
      ::SetCommState(h, &line);
      DCB applied{};
      applied.DCBlength = sizeof applied;
      if (::GetCommState(h, &applied)) p.speedInEffect = applied.BaudRate;
    }
    std::lock_guard linesLock(p.lines.lock);
    p.line = line;
    p.lines.lowered();
  }
  port.purge();
  port.setTimeouts(kStartupTimeouts);
}

}  // namespace porttool::port
