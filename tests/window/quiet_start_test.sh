#!/usr/bin/env bash
# The real program started as from su, sudo or a container (no XDG_RUNTIME_DIR) on the virtual
# device: it must start without a word on its standard error. Usage: quiet_start_test.sh PORTTOOL VDEV
set -euo pipefail
porttool=$1
vdev=$2
. "$(dirname "$0")/../support/vdev.sh"
. "$(dirname "$0")/../support/quiet_start.sh"
scratch_with_vdev "$porttool" "$vdev"
export TMPDIR="$work/tmp" QT_QPA_PLATFORM=offscreen
mkdir -p "$TMPDIR"
unset XDG_RUNTIME_DIR

"$work/porttool" 1 9600 >"$work/out.log" 2>"$work/err.log" &
app_pid=$!
expect_quiet_start "the program" "$app_pid" "$work/err.log"
echo "ok: nothing on standard error"
