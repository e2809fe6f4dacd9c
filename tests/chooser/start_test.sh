#!/usr/bin/env bash
# The real chooser: --help prints its usage and opens no window; started as from su, sudo or a
# container (no XDG_RUNTIME_DIR), it says nothing on its standard error. Run it under
# tests/support/with_xvfb.sh.
# Usage: start_test.sh PORTTOOL_CHOOSER
set -euo pipefail
chooser=$1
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
sleep 2  # long enough for start-up and the first showing of the dialog
kill -0 "$app_pid" 2>/dev/null || { echo "the chooser ended by itself"; cat "$work/err.log"; exit 1; }
if [ -s "$work/err.log" ]; then
  echo "the chooser said on standard error:"
  cat "$work/err.log"
  exit 1
fi
echo "ok"
