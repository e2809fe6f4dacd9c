#pragma once

#include <termios.h>

namespace porttool::testing {

// Leaves the terminal behind `fd` the way a terminal program might: cooked, echoing, 7E2 with
// every kind of flow control and input translation on, output at 1200 and input at 300 of its
// own (CIBAUD). Whether the terminal took it. What the port must undo when it configures the line.
inline bool messUpTheLine(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  t.c_iflag |= IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
               IXOFF | IXANY | IMAXBEL;
  t.c_oflag |= OPOST | ONLCR | OCRNL;
  t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
  t.c_cflag &= ~(CSIZE | CLOCAL | CREAD);
  t.c_cflag |= CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
  t.c_cc[VMIN] = 5;
  t.c_cc[VTIME] = 3;
  cfsetospeed(&t, B1200);
  t.c_cflag = (t.c_cflag & ~CIBAUD) | (static_cast<tcflag_t>(B300) << 16);
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace porttool::testing
