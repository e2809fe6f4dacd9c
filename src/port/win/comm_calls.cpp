#include "win/comm_calls.h"

#include "base/win/system_reason.h"

#include <algorithm>

namespace porttool::port::win {

namespace {

// What the driver is asked to hold: a flood of several tens of milliseconds at the fastest
// adapters' rates, while the reading thread is busy handing bytes on. A driver may keep less.
constexpr DWORD kDriverInputBuffer = 1 << 20;
constexpr DWORD kDriverOutputBuffer = 64 * 1024;

}  // namespace

std::string systemMessage(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such port";
    case ERROR_ACCESS_DENIED:
      return "in use by another program, or access denied";
    case ERROR_SHARING_VIOLATION:
      return "in use by another program";
    default:
      break;
  }
  return systemReason(error);
}

Opened openDevice(const std::string& device) {
  Opened opened;
  const HANDLE handle =
      ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    opened.reason = systemMessage(::GetLastError());
    return opened;
  }
  opened.original.DCBlength = sizeof opened.original;
  if (!::GetCommState(handle, &opened.original)) {
    ::CloseHandle(handle);
    opened.reason = "not a serial port";
    return opened;
  }
  if (!::GetCommTimeouts(handle, &opened.originalTimeouts)) opened.originalTimeouts = {};
  // Both are requests a driver may turn down (a smaller buffer of its own, no events): the port
  // still reads, through its time-outs.
  ::SetupComm(handle, kDriverInputBuffer, kDriverOutputBuffer);
  ::SetCommMask(handle, EV_RXCHAR);
  opened.handle = handle;
  return opened;
}

void closeDevice(HANDLE handle, const DCB& original, const COMMTIMEOUTS& originalTimeouts) {
  if (handle == INVALID_HANDLE_VALUE) return;
  ::CancelIoEx(handle, nullptr);
  DCB line = original;
  ::SetCommState(handle, &line);
  COMMTIMEOUTS t = originalTimeouts;
  ::SetCommTimeouts(handle, &t);
  ::CloseHandle(handle);
}

COMMTIMEOUTS driverTimeouts(const Timeouts& t) {
  // Read limits of 0 mean "take what is waiting" to the port, "wait until the buffer is full" to
  // the driver; write limits of 0 "don't wait" to the port, "no time-out" to the driver.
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

bool lostDevice(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
    case ERROR_IO_PENDING:
    case ERROR_OPERATION_ABORTED:  // a purge or a cancel: the handle may be as good as before
    case ERROR_SEM_TIMEOUT:        // some drivers end a write's time-out this way,
    case ERROR_TIMEOUT:            // Wine a read's
      return false;
    default:
      // 5, 22, 31, 1167, 1617 and the like: the driver has let go of the device.
      return true;
  }
}

bool stillThere(HANDLE handle) {
  DWORD errors = 0;
  COMSTAT status{};
  return ::ClearCommError(handle, &errors, &status) != 0;
}

Request::Request() {
  ov_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

Request::~Request() {
  if (ov_.hEvent) ::CloseHandle(ov_.hEvent);
}

OVERLAPPED* Request::start() {
  const HANDLE event = ov_.hEvent;
  ov_ = OVERLAPPED{};
  ov_.hEvent = event;
  ::ResetEvent(event);
  return &ov_;
}

Outcome finish(HANDLE handle, Request& request) {
  Outcome outcome;
  if (!::GetOverlappedResult(handle, request.overlapped(), &outcome.bytes, TRUE))
    outcome.error = ::GetLastError();
  return outcome;
}

Outcome readNow(HANDLE handle, Request& request, void* into, DWORD count) {
  if (!::ReadFile(handle, into, count, nullptr, request.start())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) return {0, error};
  }
  return finish(handle, request);
}

}  // namespace porttool::port::win
