#!/usr/bin/env bash
# What assistive technology costs a flood of received data: accessibility_flood run under Xvfb
# with no accessibility, with Qt's AT-SPI bridge on (a D-Bus session and accessibility bus of
# its own) and nobody listening, and with a screen reader's listener attached (a Python AT-SPI
# client taking every text and caret event of the log). Each case runs three times; the median
# counts. The bar: a listener costs at most 10 % of the throughput. Always exits 0.
# Usage: bench/accessibility_bench.sh [BYTES] [BUILD_DIR]   (default 64 MiB, build/default)
set -euo pipefail
bytes=${1:-67108864}
build=${2:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
flood=$(cd "$build" && pwd)/bin/accessibility_flood
[ -x "$flood" ] || { echo "build accessibility_flood first"; exit 0; }

if [ -z "${DISPLAY:-}" ]; then exec "$here/../tests/support/with_xvfb.sh" "$0" "$bytes" "$build"; fi
if [ -z "${PORTTOOL_BENCH_BUS:-}" ]; then
  export PORTTOOL_BENCH_BUS=1
  exec dbus-run-session -- "$0" "$bytes" "$build"
fi

# The accessibility bus, as a desktop session starts it.
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
trap 'kill "$launcher" 2>/dev/null || true' EXIT
sleep 1

median() { sort -n | sed -n 2p; }
runs() {  # runs ENV... : three floods, one figure each
  for _ in 1 2 3; do env "$@" QT_QPA_PLATFORM=xcb "$flood" "$bytes" 2>/dev/null; done
}

off=$(runs -u DBUS_SESSION_BUS_ADDRESS -u QT_LINUX_ACCESSIBILITY_ALWAYS_ON | median)
bridge=$(runs QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 | median)

events=$(mktemp)
/usr/bin/python3 - "$events" <<'PY' &
import signal, sys, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib
counts = {"events": 0, "chars": 0}
def seen(event):
    counts["events"] += 1
    if event.type.startswith("object:text-changed"):
        counts["chars"] += len(event.any_data or "")
listener = Atspi.EventListener.new(seen)
for kind in ("object:text-changed:insert", "object:text-caret-moved"):
    listener.register(kind)
loop = GLib.MainLoop()
def stop(*_):
    with open(sys.argv[1], "w") as out:
        out.write("%d %d\n" % (counts["events"], counts["chars"]))
    loop.quit()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
loop.run()
PY
listener_pid=$!
sleep 2
listened=$(runs QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 | median)
sleep 2
kill -TERM "$listener_pid"
wait "$listener_pid" || true
read -r seen chars <"$events" || { seen=0; chars=0; }
rm -f "$events"

mib=$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1048576 }')
echo "accessibility and a flood of $mib MiB into the log's box (median of 3, MiB/s):"
printf "  %-40s %8s\n" "no accessibility" "$off"
printf "  %-40s %8s\n" "AT-SPI bridge on, nobody listening" "$bridge"
printf "  %-40s %8s   (%s events, %s characters, over 3 floods)\n" \
  "AT-SPI bridge on, a listener attached" "$listened" "$seen" "$chars"
awk -v off="$off" -v on="$listened" -v idle="$bridge" 'BEGIN {
  cost = 100 * (1 - on / off); quiet = 100 * (1 - idle / off)
  printf "  %-40s %7.1f %%  (bar: at most 10 %%)  %s\n", "cost of a listener", cost,
         cost <= 10 ? "PASS" : "FAIL"
  printf "  %-40s %7.1f %%  (bar: within noise)\n", "cost of the bridge alone", quiet
}'
