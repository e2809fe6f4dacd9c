#!/usr/bin/env bash
# Runs a command, and the Wine programs it starts, without address randomization where the system
# allows it (a container's seccomp may forbid the personality): PORTTOOL_WINE_LAYOUT then says
# `fixed`, else `random`.
#
# Debian's Wine has no preloader, so nothing keeps the C library's heap off the addresses Windows
# programs need. The kernel puts that heap anywhere in the 1 GiB above Wine's loader (0x7d000000),
# and about one start in 5000 it covers 0x7ffe0000, where the page Windows shares with every
# program must go: Wine then ends at once with status 1, and under WINEDEBUG=-all says nothing
# ("failed to map the shared user data" otherwise). Without randomization the heap starts right
# after the loader, far below. Processes inherit the personality, so the programs Wine starts
# for a program have it too.
# Usage: wine-fixed-layout.sh COMMAND [ARGUMENT...]
set -euo pipefail
if [ -z "${PORTTOOL_WINE_LAYOUT:-}" ]; then
  export PORTTOOL_WINE_LAYOUT=random
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    PORTTOOL_WINE_LAYOUT=fixed exec setarch "$(uname -m)" -R "$@"
  fi
fi
exec "$@"
