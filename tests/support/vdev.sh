# Sourced by the shell tests.
#
# start_vdev VDEV FOLDER LOG starts the virtual device VDEV as COM1 in
# the ports folder FOLDER with its output in LOG, and waits up to 5 s for its link there. vdev_pid
# is its process from the start, for the caller's clean-up; it fails, showing the log, when no
# link comes.
start_vdev() {
  "$1" --name COM1 --folder "$2" >"$3" 2>&1 &
  vdev_pid=$!
  for _ in $(seq 100); do [ -e "$2/COM1" ] && return 0; sleep 0.05; done
  echo "the virtual device did not start:"
  cat "$3"
  return 1
}

# scratch_with_vdev PORTTOOL VDEV: a scratch folder $work holding a copy of PORTTOOL as
# $work/porttool (the program keeps its settings beside itself), and the virtual device VDEV as
# COM1 in the ports folder $work/ports ($PORTTOOL_PORTS). When the script exits, the program
# ($app_pid, once the caller has started it), the device and the folder go.
scratch_with_vdev() {
  work=$(mktemp -d)
  cp "$1" "$work/porttool"
  export PORTTOOL_PORTS="$work/ports"
  mkdir -p "$PORTTOOL_PORTS"
  vdev_pid=
  app_pid=
  trap scratch_cleanup EXIT
  start_vdev "$2" "$PORTTOOL_PORTS" "$work/vdev.log"
}

scratch_cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$vdev_pid" ] && kill "$vdev_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
