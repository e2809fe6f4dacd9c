#include "port/port_stream.h"

#include "port/other_speed.h"
#include "port/port_name.h"
#include "text/error.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

namespace porttool::port {

namespace {

using Clock = std::chrono::steady_clock;

// Time-outs as the old API gave them can be as large as a 32-bit count allows; ten years is
// "never" for any practical purpose and keeps the clock arithmetic clear of overflow.
constexpr std::int64_t kLongestWaitMs = 10LL * 365 * 24 * 3600 * 1000;

std::int64_t totalLimitMs(int multiplier, int constant, std::size_t count) {
  const std::int64_t m = std::max(multiplier, 0);
  const std::int64_t c = std::max(constant, 0);
  const std::int64_t n = static_cast<std::int64_t>(std::min<std::size_t>(count, INT_MAX));
  return std::min(m * n + c, kLongestWaitMs);
}

// poll()'s time-out for the wait until `until`, rounded up so that we never wake just before it.
int pollMs(Clock::time_point now, Clock::time_point until) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
  if (ns <= 0) return 0;
  const std::int64_t ms = (ns + 999'999) / 1'000'000;
  return static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
}

[[noreturn]] void cannotOpen(const std::string& name) {
  throw Error("Cannot open file " + name);
}

std::optional<speed_t> standardRate(std::uint32_t speed) {
  struct Rate {
    std::uint32_t bps;
    speed_t code;
  };
  static constexpr Rate kRates[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const Rate& r : kRates)
    if (r.bps == speed) return r.code;
  return std::nullopt;
}

}  // namespace

std::unique_ptr<PortStream> PortStream::Open(const std::string& name) {
  const std::optional<std::string> path = devicePathFor(name);
  if (!path) cannotOpen(name);

  // Look before opening: opening has side effects on some files (a FIFO, a tape), and only a
  // character device is a port. The fstat below closes the gap to what was actually opened.
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) cannotOpen(name);

  int fd;
  do {
    fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) cannotOpen(name);

  auto fail = [&]() {
    ::close(fd);
    cannotOpen(name);
  };
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) fail();
  // flock holds against every other opener that asks, root included; TIOCEXCL turns away the
  // ones that don't ask (root excepted). A device that is no terminal refuses TIOCEXCL, which the
  // old API would not have checked either.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) fail();
  ::ioctl(fd, TIOCEXCL);

  return std::unique_ptr<PortStream>(new PortStream(name, fd));
}

PortStream::PortStream(std::string name, int fd)
    : name_(std::move(name)), fd_(fd), input_(kInputBufferSize) {}

PortStream::~PortStream() {
  if (fd_ < 0) return;
  // The exclusive flag belongs to the terminal, not to this descriptor: it would outlive the
  // close while anyone else (a virtual device, a test) keeps the terminal open.
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
}

std::size_t PortStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  const auto* in = static_cast<const unsigned char*>(buffer);
  const bool limited = timeouts_.writeMultiplier > 0 || timeouts_.writeConstant > 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(
                         totalLimitMs(timeouts_.writeMultiplier, timeouts_.writeConstant, count));
  std::size_t done = 0;
  for (;;) {
    const ssize_t n = ::write(fd_, in + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      if (done == count) return done;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return done;
    // The line is full: wait for room while the time lasts.
    if (!limited) return done;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return done;
    pollfd p{fd_, POLLOUT, 0};
    const int r = ::poll(&p, 1, pollMs(now, deadline));
    if (r < 0 && errno != EINTR) return done;
    if (r > 0 && !(p.revents & POLLOUT)) return done;  // hang-up or error
  }
}

std::size_t PortStream::takeBuffered(unsigned char* out, std::size_t count) noexcept {
  const std::size_t n = std::min(count, inputEnd_ - inputPos_);
  if (n == 1) {
    *out = input_[inputPos_];
  } else if (n > 0) {
    std::memcpy(out, input_.data() + inputPos_, n);
  }
  inputPos_ += n;
  return n;
}

std::size_t PortStream::Read(void* buffer, std::size_t count) {
  if (count == 0) return 0;
  if (const std::uint64_t purges = purges_.load(std::memory_order_acquire); purges != purgesSeen_) {
    purgesSeen_ = purges;
    inputPos_ = inputEnd_ = 0;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  const std::size_t got = takeBuffered(out, count);
  if (got == count) return got;
  return readMore(out, count, got);
}

long PortStream::refill() {
  // Bytes read from here on postdate every purge counted so far.
  purgesSeen_ = purges_.load(std::memory_order_acquire);
  inputPos_ = inputEnd_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, input_.data(), input_.size());
    if (n > 0) {
      inputEnd_ = static_cast<std::size_t>(n);
      return static_cast<long>(n);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return -1;  // EIO after a hang-up, or any other failure
    }
    // 0: end of file on a hung-up line, or merely nothing waiting on a terminal left with VMIN 0
    // by someone else. Only a hang-up (or a device that is always "readable") reports in poll.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 ? -1 : 0;
  }
}

std::size_t PortStream::readMore(unsigned char* out, std::size_t count, std::size_t got) {
  const Timeouts t = timeouts_;
  const bool totalLimited = t.readMultiplier > 0 || t.readConstant > 0;
  const bool intervalLimited = t.readInterval > 0;

  if (!totalLimited && !intervalLimited) {
    // Never configured: what is waiting now, nothing more.
    while (got < count) {
      if (refill() <= 0) break;
      got += takeBuffered(out + got, count - got);
    }
    return got;
  }

  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      start + std::chrono::milliseconds(totalLimitMs(t.readMultiplier, t.readConstant, count));
  const auto interval = std::chrono::milliseconds(std::max(t.readInterval, 0));
  Clock::time_point lastByte = start;  // bytes already taken count as just arrived

  for (;;) {
    const long r = refill();
    if (r < 0) return got;
    if (r > 0) {
      got += takeBuffered(out + got, count - got);
      if (got == count) return got;
      lastByte = Clock::now();
      continue;
    }
    const Clock::time_point now = Clock::now();
    int wait = -1;
    if (totalLimited) {
      if (now >= deadline) return got;
      wait = pollMs(now, deadline);
    }
    if (intervalLimited && got > 0) {
      const Clock::time_point gapEnd = lastByte + interval;
      if (now >= gapEnd) return got;
      const int gapWait = pollMs(now, gapEnd);
      wait = wait < 0 ? gapWait : std::min(wait, gapWait);
    }
    pollfd p{fd_, POLLIN, 0};
    const int pr = ::poll(&p, 1, wait);
    if (pr < 0 && errno != EINTR) return got;
    if (pr > 0 && !(p.revents & POLLIN)) return got;  // hang-up or error without data
  }
}

void PortStream::Purge() {
  ::tcflush(fd_, TCIOFLUSH);
  purges_.fetch_add(1, std::memory_order_release);
}

void PortStream::EscapeCommFunction(ModemCommand command) {
  if (modemHook_) {
    modemHook_(command);
    return;
  }
  const bool raise = command == ModemCommand::SetDtr || command == ModemCommand::SetRts;
  int bits =
      command == ModemCommand::SetDtr || command == ModemCommand::ClrDtr ? TIOCM_DTR : TIOCM_RTS;
  ::ioctl(fd_, raise ? TIOCMBIS : TIOCMBIC, &bits);
}

void ConfigurePort(PortStream& port, std::int32_t speed) {
  const int fd = port.handle();
  termios t{};
  if (::tcgetattr(fd, &t) != 0) t = termios{};

  cfmakeraw(&t);
  // Every byte as it came: no translation, no stripping, no marking or dropping of bytes with
  // parity or framing errors (INPCK off passes them unchanged), a break reads as NUL.
  t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                 IUCLC | IXON | IXOFF | IXANY | IMAXBEL | IUTF8);
  t.c_oflag &= ~OPOST;
  t.c_lflag &=
      ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;

  // -1 means 4294967295 to the driver, as a 32-bit rate would.
  const std::uint32_t rate = static_cast<std::uint32_t>(speed);
  // A rate of 0 would mean "hang up" (B0) here; a serial driver refuses it, so the line keeps
  // the rate it has.
  const std::optional<speed_t> code = standardRate(rate);
  if (code) {
    t.c_cflag &= ~CIBAUD;  // no separate input rate: input follows output
    cfsetospeed(&t, *code);
    cfsetispeed(&t, *code);
  }
  ::tcsetattr(fd, TCSANOW, &t);
  if (!code && rate != 0) setOtherSpeed(fd, rate);

  // The driver's handshake is off, so the lines stay where we put them until ApplyModemLines.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIC, &lines);

  port.Purge();

  Timeouts timeouts;
  timeouts.readInterval = 25;
  timeouts.readMultiplier = 25;
  timeouts.readConstant = 30;
  timeouts.writeMultiplier = 25;
  timeouts.writeConstant = 30;
  port.SetTimeouts(timeouts);
}

void ApplyModemLines(PortStream& port, bool dtr, bool rts) {
  port.EscapeCommFunction(dtr ? ModemCommand::SetDtr : ModemCommand::ClrDtr);
  port.EscapeCommFunction(rts ? ModemCommand::SetRts : ModemCommand::ClrRts);
}

}  // namespace porttool::port
