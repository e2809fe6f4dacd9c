#pragma once

// The Win32 communications calls as the port uses them, apart from its threads: opening, the
// line settings, one overlapped request at a time, what an error code means for the device.
#include "port/port_stream.h"

#include <windows.h>

#include <string>

namespace porttool::port::win {

// The operator-facing reason of an error code ("no such port", "in use by another program,
// or access denied"), else the system's own text.
std::string systemMessage(DWORD error);

struct Opened {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DCB original{};  // the line settings the port had, given back at close
  COMMTIMEOUTS originalTimeouts{};
  std::string reason;  // when none was opened
};

// Read and write access, no sharing, an existing device, overlapped I/O; only a serial port is
// kept: one whose line settings can be read. Its buffers are asked to be large enough for a
// flood, and its events are the ones the reading thread waits for.
Opened openDevice(const std::string& device);

// Gives the port back as it was found and closes it; anything outstanding is cancelled first.
void closeDevice(HANDLE handle, const DCB& original, const COMMTIMEOUTS& originalTimeouts);

// The time-outs as the driver takes them.
COMMTIMEOUTS driverTimeouts(const Timeouts& timeouts);

DWORD escapeCode(ModemCommand command);

// Whether an error code from a request means the device itself has gone, whatever else holds.
// A cancelled request (995) and a time-out (121, 1460) do not: for those, ask stillThere.
bool lostDevice(DWORD error);

// Whether the handle still answers: a pulled adapter's handle fails every request.
bool stillThere(HANDLE handle);

// One overlapped request of one thread: its record and its own manual-reset event.
class Request {
 public:
  Request();
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // A fresh record for the next request.
  OVERLAPPED* start();
  OVERLAPPED* overlapped() { return &ov_; }
  HANDLE event() const { return ov_.hEvent; }
  bool usable() const { return ov_.hEvent != nullptr; }

 private:
  OVERLAPPED ov_{};
};

// What a finished request came to.
struct Outcome {
  DWORD bytes = 0;
  DWORD error = ERROR_SUCCESS;  // ERROR_SUCCESS when it succeeded
};

// Waits for a request started on `handle` (ReadFile, WriteFile, WaitCommEvent returned TRUE or
// ERROR_IO_PENDING) and takes its result.
Outcome finish(HANDLE handle, Request& request);

// A read that the driver ends by its time-outs, waited for to the end.
Outcome readNow(HANDLE handle, Request& request, void* into, DWORD count);

}  // namespace porttool::port::win
