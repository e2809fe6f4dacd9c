# Sourced by the shell tests. start_vdev VDEV FOLDER LOG starts the virtual device VDEV as COM1 in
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
