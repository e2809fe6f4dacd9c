/* Preloaded into a Wine start by the tests of cmake/wine-run.sh: grows the C library's heap of
   Wine's loader (linked at 0x7d000000, its heap right after it when the layout is fixed) over
   0x7ffe0000, where a randomized heap now and then lands, so that Wine fails to start the way it
   does then. Only once: the first process to come here creates the file
   $PORTTOOL_HEAP_IN_THE_WAY, the others find it and start as usual. Only the loader's second
   execution (WINELOADERNOEXEC set), the one that maps the Windows program's memory. */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void heap_in_the_way(void) {
  const char* once = getenv("PORTTOOL_HEAP_IN_THE_WAY");
  uintptr_t end = (uintptr_t)sbrk(0);
  if (!once || !getenv("WINELOADERNOEXEC") || end < 0x7d000000 || end >= 0x7ffe0000) return;
  int fd = open(once, O_CREAT | O_EXCL | O_WRONLY, 0600);
  if (fd < 0) return;
  close(fd);
  sbrk((intptr_t)(0x7ffe1000 - end));
}
