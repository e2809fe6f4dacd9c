#!/usr/bin/env bash
# The real program started as from su, sudo or a container (no XDG_RUNTIME_DIR) on the virtual
# device: it must start without a word on its standard error. Usage: quiet_start_test.sh PORTTOOL VDEV
set -euo pipefail
porttool=$1
vdev=$2
. "$(dirname "$0")/../support/vdev.sh"
scratch_with_vdev "$porttool" "$vdev"
export TMPDIR="$work/tmp" QT_QPA_PLATFORM=offscreen
mkdir -p "$TMPDIR"
unset XDG_RUNTIME_DIR

"$work/porttool" 1 9600 >"$work/out.log" 2>"$work/err.log" &
app_pid=$!
# Long enough for start-up and the first showing of the window.
sleep 2
kill -0 "$app_pid" 2>/dev/null || { echo "program ended by itself"; cat "$work/err.log"; exit 1; }
if [ -s "$work/err.log" ]; then
  echo "the program said on standard error:"
  cat "$work/err.log"
  exit 1
fi
echo "ok: nothing on standard error"
