#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace porttool::port {

// Read and write time-outs in milliseconds, as the port keeps them.
struct Timeouts {
  int readInterval = 0;    // longest gap between two bytes within one read
  int readMultiplier = 0;  // per byte asked for
  int readConstant = 0;    // once per read
  int writeMultiplier = 0;
  int writeConstant = 0;
};

// The modem-line commands, with the values the old serial API gave them.
enum class ModemCommand : int { SetRts = 3, ClrRts = 4, SetDtr = 5, ClrDtr = 6 };

// The one open serial port. One thread may Read while another Writes and sets modem lines.
class PortStream {
 public:
  // Opens the device behind `name` for reading and writing, exclusively (flock and TIOCEXCL).
  // Throws Error("Cannot open file <name>") when there is no such device, it is not a character
  // device, or another copy of the program (or any flock user) holds it. The descriptor is
  // non-blocking; Read and Write do their own waiting.
  static std::unique_ptr<PortStream> Open(const std::string& name);

  PortStream(const PortStream&) = delete;
  PortStream& operator=(const PortStream&) = delete;
  // Clears the terminal's exclusive flag (it would outlive the descriptor while anyone else
  // holds the terminal open) and closes. The program never closes its port; tests do.
  ~PortStream();

  const std::string& name() const { return name_; }
  int handle() const { return fd_; }

  // Writes within writeMultiplier * count + writeConstant ms; returns the bytes written (fewer
  // when the time runs out, the line hangs up or the write fails). With both write time-outs 0
  // (a port never configured) it writes what fits at once and does not wait.
  std::size_t Write(const void* buffer, std::size_t count);

  // Up to `count` bytes: returns as soon as `count` are there, else readInterval ms after a byte
  // without the next one, else at readMultiplier * count + readConstant ms. Returns 0 on time-out,
  // hang-up and error alike (bytes already gathered are returned). Served from the port's own
  // input buffer, refilled with everything the system has waiting, so one-byte reads cost a copy
  // rather than a system call. The total limit applies when readMultiplier or readConstant is
  // non-zero, the interval limit when readInterval is (alone, it waits for the first byte without
  // limit, as the old API did); with neither (a port never configured) Read takes only what is
  // already waiting and never waits.
  std::size_t Read(void* buffer, std::size_t count);

  // Set them before a reading or writing thread runs: they are read without a lock.
  void SetTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }
  const Timeouts& timeouts() const { return timeouts_; }

  // Discards the system's input and output buffers and the port's own input buffer. Safe from
  // any thread: the reader drops its own buffer at its next Read.
  void Purge();

  // Raises or lowers DTR or RTS; the result is not examined.
  void EscapeCommFunction(ModemCommand command);

  // Tests only: a pseudo-terminal has no modem lines, so a recorder stands in for the ioctl of
  // EscapeCommFunction. ConfigurePort lowers both lines with its own ioctl, unseen by the hook.
  using ModemHook = std::function<void(ModemCommand)>;
  void setModemHook(ModemHook hook) { modemHook_ = std::move(hook); }

  static constexpr std::size_t kInputBufferSize = 64 * 1024;

 private:
  PortStream(std::string name, int fd);

  // Takes bytes from the own buffer.
  std::size_t takeBuffered(unsigned char* out, std::size_t count) noexcept;
  // Read's waiting part, once the own buffer ran dry.
  std::size_t readMore(unsigned char* out, std::size_t count, std::size_t got);
  // One read() into the emptied own buffer: bytes read, 0 when nothing waits, -1 on hang-up or
  // failure.
  long refill();

  std::string name_;
  int fd_ = -1;
  Timeouts timeouts_{};
  ModemHook modemHook_;
  // The port's own input buffer [inputPos_, inputEnd_); only the reading thread touches it.
  std::vector<unsigned char> input_;
  std::size_t inputPos_ = 0;
  std::size_t inputEnd_ = 0;
  // Purges so far; the reader drops its buffer when it has seen fewer.
  std::atomic<std::uint64_t> purges_{0};
  std::uint64_t purgesSeen_ = 0;
};

// Raw mode, the speed (as an unsigned 32-bit value; non-standard rates through termios2),
// 8 data bits, no parity, one stop bit, no flow control, NUL and bytes with line errors passed
// through; both modem lines lowered; buffers purged; the time-outs 25/25/30 ms for reads and
// 25/30 ms for writes. No result is examined. VMIN is 1 and VTIME 0, so that a non-blocking
// read() tells "nothing waiting" (EAGAIN) from a hang-up (0); reads never block either way.
void ConfigurePort(PortStream& port, std::int32_t speed);

// Both lines, every time, DTR first.
void ApplyModemLines(PortStream& port, bool dtr, bool rts);

}  // namespace porttool::port
