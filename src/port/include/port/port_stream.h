#pragma once

#include "base/error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace porttool::port {

// Read and write time-outs in milliseconds, as the port keeps them.
struct Timeouts {
  int readInterval = 0;    // longest gap between two bytes within one read
  int readMultiplier = 0;  // per byte asked for
  int readConstant = 0;    // once per read
  int writeMultiplier = 0;
  int writeConstant = 0;
};

// What ConfigurePort sets: 25 ms between bytes and per byte, 30 ms per call, for reads and writes.
inline constexpr Timeouts kStartupTimeouts{25, 25, 30, 25, 30};

// Raising or lowering one modem line.
enum class ModemCommand { SetDtr, ClrDtr, SetRts, ClrRts };

// The system's own handle of an open device.
#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

// The system's call that raises or lowers a modem line of an open device; its result is not
// examined.
void systemModemCall(NativeHandle device, ModemCommand command);

// How a port sets its modem lines: for every command and when it restores them after the device
// came back (ConfigurePort lowers both lines with its own call, not through this). Empty: the
// system's own call. A pseudo-terminal has no modem lines, so tests give one that records.
struct ModemCalls {
  std::function<void(NativeHandle device, ModemCommand command)> set;
};

// An open that failed. what() is the operator's message, "Cannot open file <name>"; device()
// (empty when the name maps to none) and reason() say why, for the terminal.
class OpenError : public Error {
 public:
  OpenError(const std::string& name, std::string device, std::string reason)
      : Error("Cannot open file " + name), device_(std::move(device)), reason_(std::move(reason)) {}
  const std::string& device() const { return device_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string device_;
  std::string reason_;
};

// What the port has seen since it was opened: for a status display and the benchmarks.
struct PortCounters {
  std::uint64_t systemReads = 0;  // read requests given to the system
  std::uint64_t bytesRead = 0;
  std::uint64_t wakeUps = 0;   // times the reading thread's blocking waits returned
  std::uint64_t overruns = 0;  // input lost by the hardware or by the driver's buffer
  std::uint64_t framingErrors = 0;
  std::uint64_t parityErrors = 0;
  std::uint64_t breaks = 0;
};

// What a wait of the reading thread ended with.
enum class PortEvent {
  Input,  // bytes to Read
  Woken,  // wake() was called
  Gone,   // the device has just gone: its descriptor is closed and its lock dropped
  Back,   // the device is back: opened as at start-up, configured as before, modem lines restored
};

// The one open serial port.
//
// Threads: one thread reads (Read and wait); others may at the same time Write, purge and send
// modem commands. When the device goes, only the reading thread closes and reopens it, so a write
// or a modem command under way never meets a descriptor that has been closed or reused.
class PortStream {
 public:
  using NativeHandle = port::NativeHandle;

  // Opens the device behind `name` for reading and writing, exclusively: it must be a terminal,
  // not this process's own, not locked by another copy of the program (or any flock user), and
  // open in no other program (one that has it open only for a moment, such as a service probing a
  // new device, is waited for briefly). A ports-folder entry that names a port on another machine
  // is connected to instead (within 5 s), until the server has given the port. Throws OpenError
  // otherwise. The modem lines are set through `modemCalls`.
  static std::unique_ptr<PortStream> open(const std::string& name, ModemCalls modemCalls = {});

  PortStream(const PortStream&) = delete;
  PortStream& operator=(const PortStream&) = delete;
  // Releases the exclusive hold and closes. The program keeps its port to the end; tests close.
  ~PortStream();

  const std::string& name() const;
  // The URL of a port on another machine (rfc2217://HOST:PORT, tcp://HOST:PORT); empty for a
  // device.
  std::string address() const;
  // The descriptor in use now; none while the device is gone. For tests and diagnostics.
  NativeHandle handle() const;

  // Writes within writeMultiplier * count + writeConstant ms; returns the bytes written (fewer
  // when the time runs out, the device goes or the write fails). With both write time-outs 0 (a
  // port never configured) it writes what fits at once and does not wait. While the device is
  // gone it writes nothing and returns 0 at once.
  std::size_t Write(const void* buffer, std::size_t count);

  // Up to `count` bytes: returns as soon as `count` are there, else readInterval ms after a byte
  // without the next one, else at readMultiplier * count + readConstant ms. Returns 0 on time-out,
  // when the device has gone and on error alike (bytes already gathered are returned). Served
  // from the port's own input buffer, refilled with everything the system has waiting, so
  // one-byte reads cost a copy rather than a system call; what that buffer holds when the device
  // goes is still served. The total limit applies when readMultiplier or readConstant is
  // non-zero, the interval limit when readInterval is (alone, it waits for the first byte without
  // limit); with neither (a port never configured) Read takes only what is already waiting.
  std::size_t Read(void* buffer, std::size_t count);

  // The reading thread's: bytes the port's own buffer holds now (for a port on another machine,
  // those decoded from the socket), which a Read of at most that many serves at once, without
  // waiting.
  std::size_t buffered() const;

  // The reading thread's: at most count bytes of what has come by now, the port's own buffer
  // first, never waiting for more whatever the timeouts say. 0 when nothing waits. For a port on
  // another machine, what its socket holds, through the Telnet layer.
  std::size_t readWaiting(void* buffer, std::size_t count);

  // Set them before a reading or writing thread runs: they are read without a lock.
  void setTimeouts(const Timeouts& timeouts);
  Timeouts timeouts() const;

  // Discards the system's input and output buffers and the port's own input buffer. The reader
  // drops its own buffer at its next Read.
  void purge();
  // Discards only what waits in the system's output buffer.
  void purgeOutput();

  // Raises or lowers DTR or RTS; the result is not examined. The port remembers the lines' state
  // and restores it when the device comes back.
  void sendModemCommand(ModemCommand command);

  // Whether the device is there: false from the moment a read, write or wait found it gone until
  // it has been opened again.
  bool present() const;

  // Any thread; the line errors only where the system reports them (Windows).
  PortCounters counters() const;

  // The speed the line is at after ConfigurePort, as the system reports it: a rate the driver
  // refused leaves the one before. For a port on another machine, the speed given. 0 before
  // ConfigurePort.
  std::uint32_t lineSpeed() const;

  // The reading thread's wait, without a time-out. With `forInput`: until there are bytes to
  // Read (Input), wake() is called (Woken) or the device goes (Gone). Without: only the last two,
  // whatever arrives meanwhile. While the device is gone, either way: until it is back (Back) or
  // wake() is called; trying again costs nothing while nothing changes where the device would
  // appear, and about once a second at most.
  PortEvent wait(bool forInput);

  // Ends the reading thread's wait under way, or the next one, with Woken. Any thread.
  void wake();

  // Ends a Write under way and makes every later one write nothing: the port is being closed.
  void cancelWrites();

  static constexpr std::size_t kInputBufferSize = 64 * 1024;

  struct Impl;

 private:
  explicit PortStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;

  friend void ConfigurePort(PortStream& port, std::int32_t speed);
};

// Raw mode, the speed (as an unsigned 32-bit value, any rate the driver takes), 8 data bits, no
// parity, one stop bit, no flow control, NUL and bytes with line errors passed through; both
// modem lines lowered; buffers purged; the time-outs 25/25/30 ms for reads and 25/30 ms for
// writes. No result is examined. When the device comes back it gets the same line settings,
// without the purge.
void ConfigurePort(PortStream& port, std::int32_t speed);

// Both lines, every time, DTR first.
void ApplyModemLines(PortStream& port, bool dtr, bool rts);

}  // namespace porttool::port
