#!/usr/bin/env bash
# Runs a Windows program of a cross build under Wine: the `windows` preset's
# CMAKE_CROSSCOMPILING_EMULATOR, so CTest and GoogleTest's discovery run the tests through it.
# Usage: wine-run.sh PROGRAM.exe [ARGUMENT...]
# It finds the build's porttool-wine.env (written by CMake) in a folder above the program, makes
# the Wine prefix on first use, and says where the DLLs are.
set -euo pipefail
program=$1
shift

dir=$(cd "$(dirname "$program")" && pwd)
while [ ! -f "$dir/porttool-wine.env" ]; do
  [ "$dir" != / ] || { echo "wine-run.sh: no porttool-wine.env above $program" >&2; exit 2; }
  dir=$(dirname "$dir")
done
# shellcheck source=/dev/null
. "$dir/porttool-wine.env"
export WINEPREFIX WINEPATH
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer: nothing here needs them, and their dialogs would wait for a click.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine-run.sh: making the Wine prefix $WINEPREFIX" >&2
      wineboot --init >/dev/null 2>&1
      wineserver --wait
    fi
  ) 9>"$WINEPREFIX.lock"
fi

exec wine "$program" "$@"
