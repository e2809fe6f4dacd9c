#!/usr/bin/env bash
# Sets up, builds, starts the virtual device as COM1 and opens the Porttool window on it.
# Usage: scripts/demo.sh [speed]   (the line's speed in bits per second; 9600 when not given)
set -euo pipefail
cd "$(dirname "$0")/.."
speed=${1:-9600}
scripts/setup.sh default

export PORTTOOL_PORTS
PORTTOOL_PORTS=$(mktemp -d "${TMPDIR:-/tmp}/porttool-demo-XXXXXX")
build/default/bin/porttool-vdev --name COM1 --folder "$PORTTOOL_PORTS" --hex &
vdev=$!
trap 'kill $vdev 2>/dev/null; rm -rf "$PORTTOOL_PORTS"' EXIT
for _ in $(seq 50); do [ -e "$PORTTOOL_PORTS/COM1" ] && break; sleep 0.1; done

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here: the window runs under Xvfb, where there is nothing to see. It runs until" >&2
  echo "you press Ctrl+C. (With a desktop, or ssh -X, the window shows.)" >&2
  exec_wrap=(xvfb-run -a)
else
  echo "Porttool is open on COM1, the virtual device, at $speed bit/s. What you send comes back," >&2
  echo "and shows here in hex. Close the window, or press Ctrl+C here, to end the demo." >&2
  exec_wrap=()
fi
"${exec_wrap[@]}" build/default/bin/porttool 1 "$speed"
