// Only the kernel's termios headers here: <termios.h> defines a struct termios of its own.
#include "line_speeds.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace porttool::testing {

std::optional<LineSpeeds> readLineSpeeds(int fd) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return std::nullopt;
  LineSpeeds s;
  s.input = t.c_ispeed;
  s.output = t.c_ospeed;
  s.other = (t.c_cflag & CBAUD) == BOTHER;
  return s;
}

}  // namespace porttool::testing
