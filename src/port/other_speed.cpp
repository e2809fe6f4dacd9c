// Only the kernel's termios headers here: <termios.h> defines a struct termios of its own.
#include "port/other_speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace porttool::port {

bool setOtherSpeed(int fd, std::uint32_t speed) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  // No input rate of its own (CIBAUD 0): the input runs at the output rate.
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER;
  t.c_ispeed = speed;
  t.c_ospeed = speed;
  return ::ioctl(fd, TCSETS2, &t) == 0;
}

std::optional<LineSpeeds> readLineSpeeds(int fd) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return std::nullopt;
  LineSpeeds s;
  s.input = t.c_ispeed;
  s.output = t.c_ospeed;
  s.other = (t.c_cflag & CBAUD) == BOTHER;
  return s;
}

}  // namespace porttool::port
