#!/usr/bin/env bash
# porttool.exe under Wine in a real window (run it under tests/support/with_xvfb.sh), from the zip
# unpacked in a scratch folder, on a pseudo-terminal that Wine's registry maps as COM1
# (HKLM\Software\Wine\Ports). A line typed and sent with Send must reach the device byte for
# byte; bytes from the device must show in the log with Прием on (saved with "Save to" and read
# back); the line must be 9600 8N1; closing the window must write the settings file beside
# porttool.exe. A screenshot of the window is taken when a path for it is given.
# Usage: wine_e2e_test.sh ZIP DEVICE_HOST FONTS_REG [SCREENSHOT.png]
set -euo pipefail
zip=$1
host=$2
fonts=$3
shot=${4:-}
for tool in wine wineboot wineserver openbox xdotool xprop unzip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh windows)"; exit 77; }
done

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
pids=()
app_pid=
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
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

unzip -q "$zip" -d "$work"
app=$work/porttool
[ -x "$app/porttool.exe" ] || fail "no porttool.exe in $zip"

# The device: a pseudo-terminal whose master side the host holds.
mkdir "$work/device"
"$host" hold "$work/device" >"$work/device.log" 2>&1 &
pids+=($!)
wait_for 100 test -s "$work/device/slave" || fail "the device host did not start"
slave=$(cat "$work/device/slave")

# A prefix of its own, with the port in the registry before the session that maps it starts.
wineboot --init >"$work/wineboot.log" 2>&1
wine regedit /S "Z:${fonts//\//\\}" >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$slave" /f >/dev/null 2>&1
wineserver --wait

. "$(dirname "$0")/../support/window_manager.sh"
start_openbox "$work/openbox.log" || fail "no window manager"
pids+=("$wm_pid")
wine "$app/porttool.exe" 1 9600 >"$work/app.log" 2>&1 &
app_pid=$!
window=$(timeout 90 xdotool search --sync --onlyvisible --name '^Porttool - COM1 9600$' |
  head -n 1) || fail "no window with COM1 open appeared"
echo "window $window: $(xdotool getwindowname "$window")"
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
sleep 1
# Coordinates inside the window, as the form lays its controls out.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }

echo "== a typed line goes out with Send, byte for byte"
click 200 34 # the character line
xdotool type --delay 40 'ATZ 1'
sleep 0.3
click 480 36 # its Send
wait_for 100 test "$(wc -c <"$work/device/received")" -ge 5 || true
got=$(hex <"$work/device/received")
[ "$got" = "41 54 5a 20 31" ] || fail "the device got [$got], not 41 54 5a 20 31 (ATZ 1)"

echo "== the line is 9600 8N1, raw"
kill -USR1 "${pids[0]}"
wait_for 50 test -s "$work/device/settings" || fail "no line settings from the device host"
settings=$(cat "$work/device/settings")
echo "$settings"
for want in ospeed=9600 csize=8; do
  [[ " $settings " == *" $want "* ]] || fail "the line is not $want: $settings"
done
for unwanted in PARENB CSTOPB CRTSCTS ICANON ECHO IXON IXOFF OPOST; do
  ! grep -qw "$unwanted" <<<"$settings" || fail "the line has $unwanted: $settings"
done

echo "== with Прием on, bytes from the device show in the log"
click 470 348 # Прием
sleep 0.5
printf 'OK\001\377' >"$work/device/send"
sleep 1.5
[ -z "$shot" ] || import -window root "$shot" || echo "(no screenshot: ImageMagick's import is missing)"
click 120 348 # Save to
dialog=$(timeout 30 xdotool search --sync --onlyvisible --name '^Сохранить прием в' | head -n 1) ||
  fail "the save dialog did not appear"
xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
saved_windows="Z:${work//\//\\}\\log.txt"
xdotool type --delay 20 "$saved_windows"
xdotool key Return
wait_for 100 test -s "$work/log.txt" || fail "nothing was saved at $saved_windows"
sleep 0.5
# The start-up text is one empty line; items go in front of its break. A control byte shows as
# its picture and is saved as itself, as is 0xFF (я in code page 1251).
logged=$(hex <"$work/log.txt")
[ "$logged" = "4f 2c 4b 2c 01 2c ff 2c 0d 0a" ] ||
  fail "the saved log is [$logged], not O,K,^A,я, with its break"

echo "== closing writes the settings file beside porttool.exe"
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key alt+F4
wait_for 150 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "porttool.exe did not end when its window was closed"
app_pid=
cfg=$app/porttool.cfg
[ -f "$cfg" ] || fail "no settings file at $cfg"
[ "$(tr -cd '\n' <"$cfg" | wc -c)" -eq 56 ] && [ "$(tr -cd '\r' <"$cfg" | wc -c)" -eq 56 ] ||
  fail "$cfg is not 56 lines ending with CR LF"
# The switches as they were (Прием is not stored), the number box's slot 0 selected as at every
# start, the line sent on top of the character list, whose box selects nothing.
for line in 1:FALSE 2:FALSE 3:FALSE 4:FALSE 25:0 26:'ATZ 1' 27: 56:-1; do
  [ "$(sed -n "${line%%:*}p" "$cfg")" = "${line#*:}"$'\r' ] ||
    fail "line ${line%%:*} of $cfg is not '${line#*:}': $(sed -n "${line%%:*}p" "$cfg" | od -c)"
done
echo "ok"
