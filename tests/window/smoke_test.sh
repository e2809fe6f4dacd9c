#!/usr/bin/env bash
# Starts the real program in a real window (run under an X server) on the virtual device and waits
# for its window to appear with the port in its caption. Usage: smoke_test.sh PORTTOOL VDEV
# (Closing it needs a window manager; the close path is covered by the offscreen tests.)
set -euo pipefail
porttool=$1
vdev=$2
. "$(dirname "$0")/../support/vdev.sh"
. "$(dirname "$0")/../support/window_manager.sh"
scratch_with_vdev "$porttool" "$vdev"

# Under a file-size limit, as a user's ulimit -f sets one: the program must outlive a save past it.
QT_QPA_PLATFORM=xcb prlimit --fsize=3000000 "$work/porttool" 1 9600 >"$work/app.log" 2>&1 &
app_pid=$!
if ! window=$(wait_for_window 30 '^Porttool - COM1 9600$'); then
  echo "no window appeared"; cat "$work/app.log"; exit 1
fi
echo "window $window: $(xdotool getwindowname "$window")"
xdotool getwindowgeometry "$window"
# Still running a moment later: start-up went through without a box in the way or a crash.
sleep 1
kill -0 "$app_pid" 2>/dev/null || { echo "program ended by itself"; cat "$work/app.log"; exit 1; }
# SIGPIPE is ignored: a write to a reader that went away fails instead of ending the program.
sigign=$(awk '/^SigIgn:/ {print $2}' "/proc/$app_pid/status")
(( 0x$sigign & (1 << (13 - 1)) )) || { echo "SIGPIPE is not ignored (SigIgn $sigign)"; exit 1; }
# So is SIGXFSZ: a write past the file-size limit fails (EFBIG) and is reported.
(( 0x$sigign & (1 << (25 - 1)) )) || { echo "SIGXFSZ is not ignored (SigIgn $sigign)"; exit 1; }
if grep -q . "$work/app.log"; then echo "program said:"; cat "$work/app.log"; fi
echo "ok"
