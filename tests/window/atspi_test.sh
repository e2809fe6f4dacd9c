#!/usr/bin/env bash
# The real program in a real window, read as a screen reader reads it: run under an X server,
# this starts a D-Bus session bus of its own (the accessibility bus comes up on it by itself),
# the program on the virtual device with Qt's AT-SPI bridge on, and the AT-SPI probe.
# Usage: atspi_test.sh PORTTOOL VDEV PROBE
set -euo pipefail
if [ -z "${PORTTOOL_ATSPI_BUS:-}" ]; then
  for tool in dbus-run-session /usr/libexec/at-spi-bus-launcher /usr/bin/python3; do
    command -v "$tool" >/dev/null ||
      { echo "SKIP: $tool is missing (scripts/setup.sh)"; exit 77; }
  done
  /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
    { echo "SKIP: no Atspi for Python (scripts/setup.sh)"; exit 77; }
  export PORTTOOL_ATSPI_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi
porttool=$1
vdev=$2
probe=$3
. "$(dirname "$0")/../support/vdev.sh"
scratch_with_vdev "$porttool" "$vdev"

QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$work/porttool" 1 9600 >"$work/app.log" 2>&1 &
app_pid=$!
status=0
/usr/bin/python3 "$probe" || status=$?
if grep -q . "$work/app.log"; then echo "program said:"; cat "$work/app.log"; fi
exit "$status"
