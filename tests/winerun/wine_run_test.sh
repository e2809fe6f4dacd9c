#!/usr/bin/env bash
# cmake/wine-run.sh as the Windows tests start through it. A program runs in a fixed address
# layout where the system allows one. A start that Wine itself could not make, because the heap
# was where Windows programs need their shared page, is made once more where the layout could not
# be fixed, saying so; with the layout fixed it counts as it ended. Any other start is made once
# and ends with its own status, a silent one too.
# Usage: wine_run_test.sh WINE-RUN START-PROBE.exe HEAP-IN-THE-WAY-SHIM.so
set -euo pipefail
run=$1
probe=$2
shim=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
starts=$work/starts
starts_win="Z:${starts//\//\\}"

echo "== the program's Wine process has address randomization off"
if setarch "$(uname -m)" -R true 2>/dev/null; then
  personality=$("$run" "$probe" "$starts_win" 0 personality | tr -d "\r\n")
  [ -n "$personality" ] || fail "the program could not read its personality"
  ((0x$personality & 0x0040000)) || fail "personality $personality: the layout is random"
else
  echo "(this system refuses the personality: the layout stays random)"
fi

# start LAYOUT STATUS [HEAP]: one run of wine-run.sh in the layout said (empty: its own choice),
# the probe asked to end with STATUS; HEAP puts the heap in Wine's way once. Sets got, said,
# errors and started (how many times the probe's main ran).
start() {
  rm -f "$starts" "$work/heap-once"
  got=0
  said=$(
    exec 2>"$work/errors"
    if [ -n "${3:-}" ]; then
      export LD_PRELOAD=$shim PORTTOOL_HEAP_IN_THE_WAY=$work/heap-once
      exec setarch "$(uname -m)" -R env PORTTOOL_WINE_LAYOUT="$1" "$run" "$probe" "$starts_win" "$2"
    fi
    PORTTOOL_WINE_LAYOUT=$1 exec "$run" "$probe" "$starts_win" "$2"
  ) || got=$?
  errors=$(cat "$work/errors")
  started=$( (cat "$starts" 2>/dev/null || true) | grep -c . || true)
}

echo "== a silent start that ended with 1, 3 or 0 is made once and keeps its status"
for layout in "" random; do
  for status in 1 3 0; do
    start "$layout" "$status"
    [ "$got" = "$status" ] && [ "$started" = 1 ] && [ -z "$said$errors" ] ||
      fail "layout '$layout', status $status: ended $got, started $started times, said '$said$errors'"
  done
done

if ! setarch "$(uname -m)" -R true 2>/dev/null; then
  echo "SKIP: the heap can't be put in Wine's way without a fixed layout"
  exit 77
fi
echo "== the heap in Wine's way: started again where the layout is random"
start random 0 heap
[ -f "$work/heap-once" ] || fail "the heap was not put in the way"
[ "$got" = 0 ] && [ "$started" = 1 ] || fail "ended $got, started $started times: $errors"
grep -q "^wine-run.sh: Wine could not start start_probe.exe (.*failed to map the shared user data.*): started again$" \
  <<<"$errors" || fail "it did not say why it started again: '$errors'"

echo "== the same with the layout fixed: the start counts as it ended"
start fixed 0 heap
[ "$got" = 1 ] && [ "$started" = 0 ] && [ -z "$said" ] ||
  fail "ended $got, started $started times, said '$said'"
grep -q 'failed to map the shared user data' <<<"$errors" || fail "Wine's error is not shown: '$errors'"
! grep -q 'started again' <<<"$errors" || fail "it was started again: $errors"
echo ok
