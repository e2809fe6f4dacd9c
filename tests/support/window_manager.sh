# Sourced by the real-window tests. start_openbox LOG starts openbox on $DISPLAY with its output in
# LOG and waits up to 10 s until it manages the screen; wm_pid is its process, for the caller's
# clean-up. A window mapped while openbox is still starting may never become viewable (seen on a
# loaded two-core machine), so the program under test must start only after this.
start_openbox() {
  openbox --sm-disable >"$1" 2>&1 &
  wm_pid=$!
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "openbox did not start:"
  cat "$1"
  return 1
}

# wait_for_window SECONDS PATTERN prints the first visible window whose name matches PATTERN as
# soon as there is one, or fails after SECONDS. xdotool gives up on a whole search when a window
# goes while it looks at it (BadWindow: Wine's short-lived start-up windows do that), so each
# look is made again rather than left to one --sync search.
wait_for_window() {
  local end=$((SECONDS + $1)) found
  while :; do
    found=$(xdotool search --onlyvisible --name "$2" 2>/dev/null | head -n 1)
    [ -n "$found" ] && echo "$found" && return 0
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
