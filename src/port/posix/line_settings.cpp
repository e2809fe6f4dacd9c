// Only the kernel's termios headers here: <termios.h> defines a struct termios of its own, and
// only the kernel's termios2 carries any rate in the one call.
#include "posix/line_settings.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace porttool::port::detail {

namespace {

// The rates that have a code of their own; any other goes as BOTHER with the number.
unsigned standardCode(std::uint32_t rate) {
  struct Rate {
    std::uint32_t bps;
    unsigned code;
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
    if (r.bps == rate) return r.code;
  return BOTHER;
}

}  // namespace

void setRawLine(int fd, std::uint32_t rate) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) t = termios2{};

  // Every byte as it came: no translation, no stripping, no marking or dropping of bytes with
  // parity or framing errors (INPCK off passes them unchanged), a break reads as NUL.
  t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                 IUCLC | IXON | IXOFF | IXANY | IMAXBEL | IUTF8);
  t.c_oflag &= ~OPOST;
  t.c_lflag &=
      ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  // VMIN 1, VTIME 0: a non-blocking read() then tells "nothing waiting" (EAGAIN) from a hang-up
  // (0); reads never block either way.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;

  // A rate of 0 would mean "hang up" (B0); a serial driver refuses it, so the line keeps the rate
  // it has. Otherwise no separate input rate: input follows output.
  if (rate != 0) {
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= standardCode(rate);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
  }
  ::ioctl(fd, TCSETS2, &t);
}

std::uint32_t lineRate(int fd) {
  termios2 t{};
  return ::ioctl(fd, TCGETS2, &t) == 0 ? t.c_ospeed : 0;
}

}  // namespace porttool::port::detail
