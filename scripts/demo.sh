#!/usr/bin/env bash
# Sets up, builds, starts the virtual device as COM1 and opens the Porttool window on it.
# Usage: scripts/demo.sh [speed]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default

export PORTTOOL_PORTS
PORTTOOL_PORTS=$(mktemp -d "${TMPDIR:-/tmp}/porttool-demo-XXXXXX")
build/default/bin/porttool-vdev --name COM1 --folder "$PORTTOOL_PORTS" --hex &
vdev=$!
trap 'kill $vdev 2>/dev/null; rm -rf "$PORTTOOL_PORTS"' EXIT
for _ in $(seq 50); do [ -e "$PORTTOOL_PORTS/COM1" ] && break; sleep 0.1; done

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running the window under Xvfb (nothing to see, but it runs)." >&2
  exec_wrap=(xvfb-run -a)
else
  exec_wrap=()
fi
"${exec_wrap[@]}" build/default/bin/porttool 1 "${1:-9600}"
