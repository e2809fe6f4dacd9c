#!/usr/bin/env bash
# Runs a Windows program of a cross build under Wine: the `windows` preset's
# CMAKE_CROSSCOMPILING_EMULATOR, so CTest and GoogleTest's discovery run the tests through it.
# Usage: wine-run.sh PROGRAM.exe [ARGUMENT...]
#        wine-run.sh --start-server|--stop-server BUILD-FOLDER
# It finds the build's porttool-wine.env (written by CMake) in a folder above the program, makes
# the Wine prefix on first use, says where the DLLs are, and starts the device host that holds
# the pseudo-terminals behind the tests' COM ports ($PORTTOOL_DEVICE_HOST tells the tests where).
# The two other forms are a test run's first and last steps (the wine_server fixture): one server
# for the whole run, which never goes idle under a test that is starting.
set -euo pipefail
# Wine's start-up, which now and then fails where the heap lands, gets a fixed address layout.
[ -n "${PORTTOOL_WINE_LAYOUT:-}" ] || exec "$(dirname "$0")/wine-fixed-layout.sh" "$0" "$@"
mode=run
case $1 in
  --start-server | --stop-server) mode=${1#--}; program=$2/. ;;
  *) program=$1 ;;
esac
shift
here=$(cd "$(dirname "$0")" && pwd)

dir=$(cd "$(dirname "$program")" && pwd)
while [ ! -f "$dir/porttool-wine.env" ]; do
  [ "$dir" != / ] || { echo "wine-run.sh: no porttool-wine.env above $program" >&2; exit 2; }
  dir=$(dirname "$dir")
done
# shellcheck source=/dev/null
. "$dir/porttool-wine.env"
export WINEPREFIX WINEPATH
# Quiet, but for Wine's own address-space errors: the one a start that Wine could not make prints
# (below) is among them.
export WINEDEBUG=${WINEDEBUG:--all,err+virtual}
# No Mono or Gecko installer: nothing here needs them, and their dialogs would wait for a click.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

mkdir -p "$(dirname "$WINEPREFIX")"
# The prefix counts as made once its last step is done, not when wineboot has written its first
# file: a test that started Wine sooner would keep the server alive, and `wineserver --wait` below
# would wait for every test of the run.
ready=$WINEPREFIX.ready
if [ ! -f "$ready" ]; then
  (
    flock 9
    if [ ! -f "$ready" ]; then
      echo "wine-run.sh: making the Wine prefix $WINEPREFIX" >&2
      wineboot --init >/dev/null 2>&1
      # A new prefix has Wine's own few fonts and no font files at all: the tests, which read
      # the system's font files when they run offscreen, get the sans-serif Linux has.
      for font in /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf; do
        [ -f "$font" ] && ln -sf "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
      done
      wine regedit /S "Z:${here//\//\\}\\wine-fonts.reg" >/dev/null 2>&1
      wineserver --wait
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# The prefix's server, started with its own log: otherwise it keeps the first test's output
# open, and it talks there when a pseudo-terminal hangs up under a read.
#
# A server that has gone idle shuts down, and a program that starts while it does may meet it on
# its way out. So a test run has one server from its first step to its last, which stays however
# long no program runs: whatever ran before (the tests' discovery, an earlier run) is ended
# first, and waited for. Stopping it ends the run's stray Wine processes too.
case $mode in
  start-server)
    wineserver --kill 2>/dev/null || true
    wineserver --wait 2>/dev/null || true
    # A device host that was killed leaves its COM links behind, leading to pseudo-terminal
    # numbers that are soon other programs' own: a port that looked for its device there would
    # open theirs.
    find "$WINEPREFIX/dosdevices" -maxdepth 1 -type l -name 'com*' -lname '/dev/pts/*' -delete
    wineserver --persistent </dev/null >>"$WINEPREFIX.server.log" 2>&1
    exit 0
    ;;
  stop-server)
    wineserver --kill 2>/dev/null || true
    wineserver --wait 2>/dev/null || true
    exit 0
    ;;
esac
# Outside such a run (one test by hand, the tests' discovery) the server stays a few seconds after
# the last program, so the tests that follow find it running. One that is running already makes
# this one leave at once.
wineserver --persistent=10 </dev/null >>"$WINEPREFIX.server.log" 2>&1 || true

# Wine's own services (services.exe, winedevice.exe, plugplay.exe), which the first program of a
# new server starts, keep that program's standard error and outlive it: were it the test's, CTest
# would wait for them, for the whole run when the server never goes idle (seen: the first test
# timed out). So the program's standard error goes to a file, shown when it ends.
errors=$(mktemp)
host_pid=
cleanup() {
  [ -z "$host_pid" ] || kill "$host_pid" 2>/dev/null || true
  cat "$errors" >&2 2>/dev/null || true
  rm -f "$errors"
}
trap cleanup EXIT
if [ -n "${PORTTOOL_WINE_DEVICE_HOST:-}" ] && [ -x "$PORTTOOL_WINE_DEVICE_HOST" ]; then
  coproc HOST { exec "$PORTTOOL_WINE_DEVICE_HOST"; }
  host_pid=$HOST_PID
  read -r line <&"${HOST[0]}"
  export "${line?}"
fi

# Where the layout could not be fixed, a start that Wine could not make for that reason is made
# once more: one that ended with status 1 having said nothing but Wine's error. Any other start,
# a silent one too, counts as it ended.
output=$(mktemp)
trap 'rm -f "$output"; cleanup' EXIT
for try in 1 2; do
  status=0
  wine "$program" "$@" >"$output" 2>"$errors" || status=$?
  [ "$PORTTOOL_WINE_LAYOUT" != fixed ] && [ "$try" = 1 ] && [ "$status" = 1 ] && [ ! -s "$output" ] &&
    grep -q '^err:virtual:[a-z_]*first_teb wine: failed to map the shared user data' "$errors" &&
    [ "$(grep -c . "$errors")" = 1 ] || break
  echo "wine-run.sh: Wine could not start $(basename "$program") ($(cat "$errors")): started again" >&2
done
cat "$output"
exit "$status"
