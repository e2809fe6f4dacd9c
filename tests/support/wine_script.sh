# Sourced by the shell tests of the Windows build under Wine, after `set -euo pipefail`: a scratch
# folder ($work) with a Wine prefix of its own, cleaned up at exit with all that the test started
# (app_pid, the processes in pids, and whatever a cleanup_more function the test defines ends);
# fail, which shows the scratch folder's logs; hex; wait_for. WINEDLLOVERRIDES is the test's.
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
pids=()
app_pid=
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  if declare -F cleanup_more >/dev/null; then cleanup_more; fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log; do [ -s "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}
hex() { od -An -tx1 -v | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}
# start_device HOST: the device, a pseudo-terminal whose master side the device host HOST holds,
# driven through the files of $work/device; its slave's path in $slave.
start_device() {
  mkdir "$work/device"
  "$1" hold "$work/device" >"$work/device.log" 2>&1 &
  pids+=($!)
  wait_for 100 test -s "$work/device/slave" || fail "the device host did not start"
  slave=$(cat "$work/device/slave")
}
