#!/usr/bin/env bash
# Runs a command as a program on a desktop with a screen reader's plumbing: a private Xvfb
# server, a D-Bus session bus of its own with the accessibility bus on it, and Qt on X with its
# AT-SPI bridge on. Usage: with_atspi.sh COMMAND [ARGS...]
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then exec "$(dirname "$0")/with_xvfb.sh" "$0" "$@"; fi
if [ -z "${PORTTOOL_ATSPI_SESSION:-}" ]; then
  for tool in dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup.sh)"; exit 77; }
  done
  export PORTTOOL_ATSPI_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
trap 'kill "$launcher" 2>/dev/null || true; wait "$launcher" 2>/dev/null || true' EXIT
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
status=0
"$@" || status=$?
exit "$status"
