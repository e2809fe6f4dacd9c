// Preloaded into ser2net by the tests: a pseudo-terminal has no modem lines, so ser2net's
// TIOCMGET/TIOCMBIS/TIOCMBIC/TIOCMSET fail there and it never acknowledges DTR or RTS. This keeps
// the lines' state itself for such a terminal and writes it, as "DTR=1 RTS=0", to the file named
// by $PORTTOOL_MODEM_LINES on every change, so a test can see what reached the device.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int lines;

static void record(void) {
  const char* path = getenv("PORTTOOL_MODEM_LINES");
  if (!path) return;
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE* f = fopen(tmp, "w");
  if (!f) return;
  fprintf(f, "DTR=%d RTS=%d\n", (lines & TIOCM_DTR) ? 1 : 0, (lines & TIOCM_RTS) ? 1 : 0);
  fclose(f);
  rename(tmp, path);
}

int ioctl(int fd, unsigned long request, ...) {
  static int (*real)(int, unsigned long, ...);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "ioctl");
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  const int r = real(fd, request, arg);
  if (r == 0 || (errno != ENOTTY && errno != EINVAL)) return r;
  int* bits = (int*)arg;
  switch (request) {
    case TIOCMGET:
      *bits = lines | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
      return 0;
    case TIOCMBIS:
      lines |= *bits;
      record();
      return 0;
    case TIOCMBIC:
      lines &= ~*bits;
      record();
      return 0;
    case TIOCMSET:
      lines = *bits;
      record();
      return 0;
    default:
      errno = ENOTTY;
      return r;
  }
}
