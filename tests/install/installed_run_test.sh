#!/usr/bin/env bash
# Runs the installed program (from a DESTDIR tree) in a real window on the virtual device and
# checks where it keeps its settings: an installed copy in the user's config folder, a copy run
# from the build folder or copied by hand beside itself. Run under an X server; a window manager
# (openbox) closes the window as a user would, which is when the settings are written.
# Usage: installed_run_test.sh ROOT BUILD_PORTTOOL   (ROOT holds usr/bin/porttool)
set -euo pipefail
root=$1
build_porttool=$2
for tool in openbox xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh)"; exit 77; }
done

work=$(mktemp -d)
pids=()
beside_backup=
cleanup() {
  for p in "${pids[@]}" ${vdev_pid:-}; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$beside_backup" ]; then mv -f "$beside_backup" "$build_porttool.cfg"; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; cat "$f"; done; exit 1; }

. "$(dirname "$0")/../support/window_manager.sh"
start_openbox "$work/openbox.log" || fail "no window manager"
pids+=("$wm_pid")

export PORTTOOL_PORTS=$work/ports
mkdir -p "$PORTTOOL_PORTS"
. "$(dirname "$0")/../support/vdev.sh"
start_vdev "$root/usr/bin/porttool-vdev" "$PORTTOOL_PORTS" "$work/vdev.log" ||
  fail "the installed virtual device did not start"

# Starts the given executable on COM1, waits for its window with the port open in its caption,
# closes it through the window manager and waits for the program to end.
run_and_close() {
  local exe=$1 log=$work/app.log window
  QT_QPA_PLATFORM=xcb "$exe" 1 9600 >"$log" 2>&1 &
  local app=$!
  pids+=("$app")  # a failure below must not leave it running for the clean-up to wait on
  window=$(wait_for_window 30 '^Porttool - COM1 9600$') ||
    fail "$exe: no window with the port open appeared"
  # Visible is not yet managed: a key the window manager gets before it has taken the window on
  # closes nothing. It has once it has set the window's WM_STATE.
  for _ in $(seq 600); do
    xprop -id "$window" WM_STATE 2>/dev/null | grep -q 'window state' && break
    sleep 0.05
  done
  xprop -id "$window" WM_STATE 2>/dev/null | grep -q 'window state' ||
    fail "$exe: the window manager never took the window on"
  # Alt+F4 as a user presses it, again while the window stays: on a loaded machine a key can come
  # before the window has the focus, and goes nowhere then.
  for _ in $(seq 6); do
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    xdotool key alt+F4
    for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$app" 2>/dev/null || break
  done
  if kill -0 "$app" 2>/dev/null; then kill "$app"; fail "$exe: did not end when its window was closed"; fi
  wait "$app" || fail "$exe: ended with status $?"
  if grep -q . "$log"; then echo "$exe said:"; cat "$log"; fi
}

# A complete settings file: 56 lines, each ending with CR LF.
complete() { [ "$(tr -cd '\n' <"$1" | wc -c)" -eq 56 ] && [ "$(tr -cd '\r' <"$1" | wc -c)" -eq 56 ]; }

installed=$root/usr/bin/porttool
[ ! -e "$installed.cfg" ] || fail "a settings file lies beside the installed copy before the test"

echo "== installed copy, XDG_CONFIG_HOME set: settings in it, the folder made on saving"
export XDG_CONFIG_HOME=$work/config
run_and_close "$installed"
cfg=$XDG_CONFIG_HOME/porttool/porttool.cfg
[ -f "$cfg" ] || fail "no settings file at $cfg"
complete "$cfg" || fail "$cfg is not a complete settings file"
[ "$(stat -c %a "$XDG_CONFIG_HOME/porttool")" = 700 ] || fail "the config folder is not owner-only"
[ ! -e "$installed.cfg" ] || fail "the installed copy wrote beside itself"
[ -z "$(find "$root" -name '*.cfg')" ] || fail "settings written into the installed tree"

echo "== installed copy reads its settings from there: a stored line survives a run"
sed -i '5s/^\r$/$55 1 2\r/' "$cfg"
run_and_close "$installed"
[ "$(sed -n 5p "$cfg")" = $'$55 1 2\r' ] || fail "line 5 of $cfg was not kept: $(sed -n 5p "$cfg" | od -c)"

echo "== installed copy without XDG_CONFIG_HOME: ~/.config/porttool/porttool.cfg"
unset XDG_CONFIG_HOME
mkdir "$work/home"
HOME=$work/home run_and_close "$installed"
complete "$work/home/.config/porttool/porttool.cfg" || fail "nothing in ~/.config/porttool"
[ "$(stat -c %a "$work/home/.config")" = 700 ] || fail "~/.config made without owner-only access"

echo "== the installed program copied anywhere by hand keeps its settings beside itself"
export XDG_CONFIG_HOME=$work/config
before=$(md5sum <"$cfg")
mkdir "$work/bin"
cp "$installed" "$work/bin/porttool"
run_and_close "$work/bin/porttool"
complete "$work/bin/porttool.cfg" || fail "the hand-copied program wrote no settings beside itself"
[ "$(md5sum <"$cfg")" = "$before" ] || fail "the hand-copied program wrote into XDG_CONFIG_HOME"

echo "== the build-tree copy keeps its settings beside itself"
if [ -e "$build_porttool.cfg" ]; then
  beside_backup=$work/beside-backup.cfg
  mv "$build_porttool.cfg" "$beside_backup"
fi
run_and_close "$build_porttool"
complete "$build_porttool.cfg" || fail "the build-tree copy wrote no settings beside itself"
[ "$(md5sum <"$cfg")" = "$before" ] || fail "the build-tree copy wrote into XDG_CONFIG_HOME"
rm -f "$build_porttool.cfg"
echo "ok"
