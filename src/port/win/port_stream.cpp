// The serial port on Windows: one handle opened without sharing for synchronous I/O, its line
// settings and time-outs through the communications functions, the driver doing the waiting.
//
// A synchronous handle carries one request at a time, so the reading thread reads in slices no
// longer than its time-outs allow (55 ms at start-up's settings) and a write or a modem command
// waits at most that long for a read under way. A device that goes (an adapter pulled) shows as a
// failed read, write or line-settings request; the reading thread then closes the handle and
// opens the port again twice a second until it is back.
#include "port/port_stream.h"
#include "port_common.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

namespace porttool::port {

namespace {

// While the device is gone, how often to try opening it again; while reception is off, how
// often to look whether it is still there (a paused port reads nothing that would tell).
constexpr DWORD kGoneTickMs = 500;
constexpr DWORD kPausedCheckMs = 1000;

// The Windows name of a port: every port through the device namespace, so that COM10 and above
// open as COM1 does.
std::string deviceName(const std::string& name) {
  return "\\\\.\\" + name;
}

std::string systemMessage(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such port";
    case ERROR_ACCESS_DENIED:
      return "in use by another program, or access denied";
    default:
      break;
  }
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 ? std::string(text, n) : "error " + std::to_string(error);
  ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}

struct Opened {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string reason;  // when none was opened
};

// Read and write access, no sharing, an existing device, synchronous I/O. Only a serial port is
// kept: one whose line settings can be read.
Opened openDevice(const std::string& device) {
  const HANDLE handle = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return {INVALID_HANDLE_VALUE, systemMessage(::GetLastError())};
  DCB line{};
  line.DCBlength = sizeof line;
  if (!::GetCommState(handle, &line)) {
    ::CloseHandle(handle);
    return {INVALID_HANDLE_VALUE, "not a serial port"};
  }
  return {handle, {}};
}

// The time-outs as the driver takes them. Read limits of 0 mean "take what is waiting" to the
// port, "wait until the buffer is full" to the driver; write limits of 0 "don't wait" to the
// port, "no time-out" to the driver.
COMMTIMEOUTS driverTimeouts(const Timeouts& t) {
  COMMTIMEOUTS c{};
  const bool readLimited = t.readInterval > 0 || t.readMultiplier > 0 || t.readConstant > 0;
  c.ReadIntervalTimeout = readLimited ? static_cast<DWORD>(std::max(t.readInterval, 0)) : MAXDWORD;
  c.ReadTotalTimeoutMultiplier = static_cast<DWORD>(std::max(t.readMultiplier, 0));
  c.ReadTotalTimeoutConstant = static_cast<DWORD>(std::max(t.readConstant, 0));
  const bool writeLimited = t.writeMultiplier > 0 || t.writeConstant > 0;
  c.WriteTotalTimeoutMultiplier = static_cast<DWORD>(std::max(t.writeMultiplier, 0));
  c.WriteTotalTimeoutConstant = writeLimited ? static_cast<DWORD>(std::max(t.writeConstant, 0)) : 1;
  return c;
}

DWORD escapeCode(ModemCommand command) {
  switch (command) {
    case ModemCommand::SetDtr:
      return SETDTR;
    case ModemCommand::ClrDtr:
      return CLRDTR;
    case ModemCommand::SetRts:
      return SETRTS;
    case ModemCommand::ClrRts:
      return CLRRTS;
  }
  return CLRDTR;
}

// A handle of the calling thread that another thread may cancel its request with.
HANDLE currentThread() {
  HANDLE h = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &h,
                    THREAD_TERMINATE, FALSE, 0);
  return h;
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

  Timeouts timeouts;
  std::optional<DCB> line;  // as ConfigurePort set it; none when never configured
  bool timeoutsGiven = false;

  detail::ModemLines lines;  // its lock also guards `line`

  // A wake-up for the reading thread: the flag says one is due (cheap to look at between reads),
  // the event ends a wait that blocks. An event left set with no flag is a stale one.
  std::atomic<bool> wakeDue{false};
  HANDLE wakeEvent = nullptr;
  std::atomic<bool> writesCancelled{false};
  std::mutex writing;
  HANDLE writingThread = nullptr;  // the thread in a Write now

  detail::InputBuffer input;  // what a wait read ahead

  ~Impl() {
    if (const HANDLE h = handle.load(); h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (wakeEvent) ::CloseHandle(wakeEvent);
  }

  void markGone() {
    if (gone.exchange(true)) return;
    if (wakeEvent) ::SetEvent(wakeEvent);
  }

  // Takes a wake-up that is due.
  bool woken() { return wakeDue.exchange(false); }

  // Blocks for up to `ms` or until a wake-up or the device going is signalled.
  void block(DWORD ms) const {
    if (wakeEvent)
      ::WaitForSingleObject(wakeEvent, ms);
    else
      ::Sleep(std::min<DWORD>(ms, 55));
  }

  void issue(HANDLE h, ModemCommand command) { lines.issue(h, command); }

  // A failed request other than one cut short by a purge or a cancel means the device is gone.
  void failed(DWORD error) {
    if (error != ERROR_OPERATION_ABORTED) markGone();
  }

  // Whether the device still answers: a line that hung up reads like one that is quiet, but its
  // settings can no longer be read.
  bool stillThere(HANDLE h) const {
    DCB probe{};
    probe.DCBlength = sizeof probe;
    return ::GetCommState(h, &probe) != 0;
  }

  // The reading thread's: reads one byte ahead into the own buffer, within the read time-outs.
  // The byte count read, or -1 when the device has gone.
  int readAhead(HANDLE h) {
    unsigned char* const room = input.startRefill();
    DWORD got = 0;
    if (!::ReadFile(h, room, 1, &got, nullptr)) {
      failed(::GetLastError());
      return gone ? -1 : 0;
    }
    input.filled(got);
    return static_cast<int>(got);
  }

  void closeGone() {
    {
      std::unique_lock lock(swap);
      if (const HANDLE old = handle.exchange(INVALID_HANDLE_VALUE); old != INVALID_HANDLE_VALUE)
        ::CloseHandle(old);
    }
    closed = true;
  }

  // The reading thread's: opens the device again if it is back (held by another program counts
  // as not back), with the line settings and time-outs as before, without the purge, and with
  // the modem lines as they were last given.
  bool tryReopen() {
    const Opened opened = openDevice(device);
    if (opened.handle == INVALID_HANDLE_VALUE) return false;
    if (line) {
      DCB settings = *line;
      ::SetCommState(opened.handle, &settings);
    }
    if (timeoutsGiven) {
      COMMTIMEOUTS t = driverTimeouts(timeouts);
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
    return true;
  }

  PortEvent waitForDevice() {
    for (;;) {
      if (tryReopen()) return PortEvent::Back;
      block(kGoneTickMs);
      if (woken()) return PortEvent::Woken;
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
  ::EscapeCommFunction(static_cast<HANDLE>(device), escapeCode(command));
}

std::unique_ptr<PortStream> PortStream::open(const std::string& name, ModemCalls modemCalls) {
  // A name is one device, never a path into another namespace.
  if (name.find_first_of(std::string_view("\\/\0", 3)) != std::string::npos)
    throw OpenError(name, {}, "no such port: a port name holds no \\ or /");
  const std::string device = deviceName(name);
  const Opened opened = openDevice(device);
  if (opened.handle == INVALID_HANDLE_VALUE) throw OpenError(name, device, opened.reason);

  auto impl = std::make_unique<Impl>();
  impl->handle = opened.handle;
  impl->name = name;
  impl->device = device;
  impl->lines.calls = std::move(modemCalls);
  impl->wakeEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return std::unique_ptr<PortStream>(new PortStream(std::move(impl)));
}

const std::string& PortStream::name() const {
  return impl_->name;
}

std::string PortStream::address() const {
  return {};
}

PortStream::NativeHandle PortStream::handle() const {
  const HANDLE h = impl_->handle.load();
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void PortStream::setTimeouts(const Timeouts& timeouts) {
  Impl& p = *impl_;
  std::shared_lock lock(p.swap);
  p.timeouts = timeouts;
  p.timeoutsGiven = true;
  if (const HANDLE h = p.handle.load(); h != INVALID_HANDLE_VALUE) {
    COMMTIMEOUTS t = driverTimeouts(timeouts);
    ::SetCommTimeouts(h, &t);
  }
}

Timeouts PortStream::timeouts() const {
  return impl_->timeouts;
}

bool PortStream::present() const {
  return !impl_->gone.load();
}

std::size_t PortStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  Impl& p = *impl_;
  std::shared_lock lock(p.swap);
  const HANDLE h = p.handle.load();
  if (h == INVALID_HANDLE_VALUE || p.gone) return 0;
  {
    std::lock_guard writing(p.writing);
    if (p.writesCancelled) return 0;
    p.writingThread = currentThread();
  }
  // The driver ends the write within its time-out; a count beyond 32 bits goes in pieces.
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count && !p.writesCancelled) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD written = 0;
    const BOOL ok = ::WriteFile(h, in + done, piece, &written, nullptr);
    done += written;
    if (!ok) {
      p.failed(::GetLastError());
      break;
    }
    if (written < piece) break;  // the time ran out
  }
  std::lock_guard writing(p.writing);
  if (p.writingThread) ::CloseHandle(p.writingThread);
  p.writingThread = nullptr;
  return done;
}

std::size_t PortStream::Read(void* buffer, std::size_t count) {
  if (count == 0) return 0;
  Impl& p = *impl_;
  p.input.dropIfPurged();
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t got = p.input.take(out, count);
  if (got == count) return got;
  // Only this thread closes the handle, so it needs no lock to use it.
  const HANDLE h = p.handle.load();
  if (h == INVALID_HANDLE_VALUE) return got;
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 30));
  DWORD n = 0;
  if (!::ReadFile(h, out + got, ask, &n, nullptr)) p.failed(::GetLastError());
  return got + n;
}

std::size_t PortStream::buffered() const {
  return impl_->input.size();
}

void PortStream::purge() {
  Impl& p = *impl_;
  {
    std::shared_lock lock(p.swap);
    if (const HANDLE h = p.handle.load(); h != INVALID_HANDLE_VALUE)
      ::PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  }
  p.input.purge();
}

void PortStream::purgeOutput() {
  std::shared_lock lock(impl_->swap);
  if (const HANDLE h = impl_->handle.load(); h != INVALID_HANDLE_VALUE)
    ::PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
}

void PortStream::sendModemCommand(ModemCommand command) {
  Impl& p = *impl_;
  std::shared_lock lock(p.swap);
  std::lock_guard linesLock(p.lines.lock);
  p.lines.remember(command);
  // While the device is gone the state is kept for its return.
  if (const HANDLE h = p.handle.load(); h != INVALID_HANDLE_VALUE) p.issue(h, command);
}

PortEvent PortStream::wait(bool forInput) {
  Impl& p = *impl_;
  p.input.dropIfPurged();
  if (forInput && p.input.holds()) return PortEvent::Input;
  if (p.closed) return p.waitForDevice();
  const HANDLE h = p.handle.load();
  for (;;) {
    // A write that found the device gone may have found it first.
    if (p.gone) return p.goneNow();
    if (p.woken()) return PortEvent::Woken;
    if (!forInput) {
      // Nothing is read while reception is off; now and then a look whether the device is there.
      p.block(kPausedCheckMs);
      if (p.gone) return p.goneNow();
      if (p.woken()) return PortEvent::Woken;
      if (!p.stillThere(h)) return p.goneNow();
      continue;
    }
    // Bytes already waiting wait in the own buffer for the next Read.
    if (p.input.holds()) return PortEvent::Input;
    const int got = p.readAhead(h);
    if (got < 0) return p.goneNow();
    // A wake-up that came during the read counts first: its byte waits for reception.
    if (p.woken()) return PortEvent::Woken;
    if (got > 0) return PortEvent::Input;
    if (!p.stillThere(h)) return p.goneNow();
  }
}

void PortStream::wake() {
  impl_->wakeDue = true;
  if (impl_->wakeEvent) ::SetEvent(impl_->wakeEvent);
}

void PortStream::cancelWrites() {
  Impl& p = *impl_;
  p.writesCancelled = true;
  // A synchronous write under way ends only when its own thread's request is cancelled; the
  // purge then drops what it left in the driver.
  for (int attempt = 0; attempt < 100; ++attempt) {
    {
      std::lock_guard writing(p.writing);
      if (!p.writingThread) break;
      ::CancelSynchronousIo(p.writingThread);
    }
    ::Sleep(1);
  }
  purgeOutput();
}

void ConfigurePort(PortStream& port, std::int32_t speed) {
  PortStream::Impl& p = *port.impl_;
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
    if (h != INVALID_HANDLE_VALUE) ::SetCommState(h, &line);
    std::lock_guard linesLock(p.lines.lock);
    p.line = line;
    p.lines.lowered();
  }
  port.purge();
  port.setTimeouts(kStartupTimeouts);
}

}  // namespace porttool::port
