#!/usr/bin/env bash
# The real chooser: --help prints its usage and opens no window; started as from su, sudo or a
# container (no XDG_RUNTIME_DIR), it says nothing on its standard error. Run it under
# tests/support/with_xvfb.sh.
# Usage: start_test.sh PORTTOOL_CHOOSER
set -euo pipefail
chooser=$1
. "$(dirname "$0")/../support/quiet_start.sh"
work=$(mktemp -d)
app_pid=
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export TMPDIR="$work/tmp" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config"
mkdir -p "$TMPDIR"
unset XDG_RUNTIME_DIR

timeout 10 "$chooser" --help >"$work/help.log" 2>&1 || { echo "--help failed:"; cat "$work/help.log"; exit 1; }
grep -q '^Usage: porttool-chooser' "$work/help.log" || { echo "--help printed:"; cat "$work/help.log"; exit 1; }

"$chooser" >"$work/out.log" 2>"$work/err.log" &
app_pid=$!
expect_quiet_start "the chooser" "$app_pid" "$work/err.log"
echo "ok"
