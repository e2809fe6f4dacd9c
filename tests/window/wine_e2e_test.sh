#!/usr/bin/env bash
# porttool.exe under Wine in a real window (run it under tests/support/with_xvfb.sh), from the zip
# unpacked in a scratch folder, on a pseudo-terminal that Wine's registry maps as COM1
# (HKLM\Software\Wine\Ports). A line typed and sent with Send must reach the device byte for
# byte; bytes from the device must show in the log with Прием on (saved with "Save to" and read
# back); the line must be 9600 8N1; closing the window must write the settings file beside
# porttool.exe, and the recording in captures\ beside it must hold the device's bytes and the
# send. Started again as an installed copy (the installer's marker beside it), it records into
# %LOCALAPPDATA%\Porttool\captures instead. A screenshot of the window is taken when a path for
# it is given.
# With --remote the same pseudo-terminal is a port on another machine instead: a real ser2net
# serves it on the loopback (RFC 2217), the user's ports file names it COM9, the line is 115200
# 8N1, the terminal line says where the port went, and ser2net stopped and started again shows
# as disconnected and back, with what the device says after its return in the log.
# Usage: wine_e2e_test.sh [--remote] ZIP DEVICE_HOST FONTS_REG [SCREENSHOT.png]
set -euo pipefail
remote=false
if [ "${1:-}" = --remote ]; then
  remote=true
  shift
fi
zip=$1
host=$2
fonts=$3
shot=${4:-}
for tool in wine wineboot wineserver openbox xdotool xprop unzip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh windows)"; exit 77; }
done
ser2net=/usr/sbin/ser2net
if $remote; then
  [ -x "$ser2net" ] || { echo "SKIP: ser2net is not installed (scripts/setup.sh)"; exit 77; }
  port=9 speed=115200
else
  port=1 speed=9600
fi

# Recorded where the program's own rule says.
unset PORTTOOL_CAPTURE PORTTOOL_CAPTURE_KEEP
export WINEDLLOVERRIDES=mscoree,mshtml=
. "$(dirname "$0")/../support/wine_script.sh"
server_pid=
cleanup_more() { [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true; }

unzip -q "$zip" -d "$work"
app=$work/porttool
[ -x "$app/porttool.exe" ] || fail "no porttool.exe in $zip"

start_device "$host"

# A prefix of its own, with the port in the registry before the session that maps it starts.
wineboot --init >"$work/wineboot.log" 2>&1
wine regedit /S "Z:${fonts//\//\\}" >/dev/null 2>&1
if $remote; then
  # ser2net in front of the terminal, on a loopback port nothing listens on.
  tcp=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  url=rfc2217://127.0.0.1:$tcp
  cat >"$work/ser2net.yaml" <<YAML
connection: &device
  accepter: telnet(rfc2217),tcp,127.0.0.1,$tcp
  connector: serialdev,$slave,9600n81,local
  options:
    kickolduser: false
YAML
  listening() { grep -q "^ *[0-9]*: 0100007F:$(printf %04X "$tcp") 00000000:0000 0A" /proc/net/tcp; }
  start_server() {
    "$ser2net" -n -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >>"$work/ser2net.log" 2>&1 &
    server_pid=$!
    wait_for 50 listening || fail "ser2net did not listen on $tcp"
  }
  stop_server() {
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  }
  start_server
  # The user's ports file, where an unpacked copy looks: %APPDATA%\Porttool\ports.txt.
  appdata=$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
  [ -n "$appdata" ] || fail "no %APPDATA% in the prefix"
  mkdir -p "$appdata/Porttool"
  printf '# the bench\r\nCOM9 %s\r\n' "$url" >"$appdata/Porttool/ports.txt"
else
  wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$slave" /f >/dev/null 2>&1
fi
wineserver --wait

. "$(dirname "$0")/../support/window_manager.sh"
start_openbox "$work/openbox.log" || fail "no window manager"
pids+=("$wm_pid")
caption="Porttool - COM$port $speed"
wine "$app/porttool.exe" "$port" "$speed" >"$work/app.log" 2>&1 &
app_pid=$!
window=$(wait_for_window 90 "^$caption\$") || fail "no window with COM$port open appeared"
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

if $remote; then
  echo "== the terminal line says where the port went"
  grep -qF "porttool: COM9 ($url): connected" "$work/app.log" ||
    fail "no line 'porttool: COM9 ($url): connected'"
fi

echo "== the line is $speed 8N1, raw"
kill -USR1 "${pids[0]}"
wait_for 50 test -s "$work/device/settings" || fail "no line settings from the device host"
settings=$(cat "$work/device/settings")
echo "$settings"
for want in ospeed=$speed csize=8; do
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
expected="4f 2c 4b 2c 01 2c ff 2c"
if $remote; then
  echo "== ser2net stopped: disconnected; started again: back, and what the device says shows"
  name_is() { [ "$(xdotool getwindowname "$window")" = "$1" ]; }
  stop_server
  wait_for 100 name_is "$caption - disconnected" ||
    fail "the caption is '$(xdotool getwindowname "$window")', not '$caption - disconnected'"
  start_server
  wait_for 100 name_is "$caption" ||
    fail "the caption is '$(xdotool getwindowname "$window")', not '$caption'"
  sleep 0.5
  printf 'hi' >"$work/device/send"
  sleep 1.5
  expected="$expected 68 2c 69 2c"
fi
[ -z "$shot" ] || import -window root "$shot" || echo "(no screenshot: ImageMagick's import is missing)"
click 120 348 # Save to
dialog=$(wait_for_window 30 '^Сохранить прием в') || fail "the save dialog did not appear"
xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
saved_windows="Z:${work//\//\\}\\log.txt"
xdotool type --delay 20 "$saved_windows"
xdotool key Return
wait_for 100 test -s "$work/log.txt" || fail "nothing was saved at $saved_windows"
sleep 0.5
# The start-up text is one empty line; items go in front of its break. A control byte shows as
# its picture and is saved as itself, as is 0xFF (я in code page 1251).
logged=$(hex <"$work/log.txt")
[ "$logged" = "$expected 0d 0a" ] ||
  fail "the saved log is [$logged], not [$expected 0d 0a] (O,K,^A,я, ... with its break)"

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

echo "== the recording beside porttool.exe holds the device's bytes and the send"
# What the device sent, each byte once, without the log's commas.
received=$(sed 's/ 2c//g' <<<"$expected")
check_recording() { # folder
  local times bytes
  times=$(ls "$1"/*_COM"$port".times 2>/dev/null | head -n 1)
  [ -n "$times" ] || fail "no recording of COM$port in $1: $(ls -la "$1" 2>&1)"
  bytes=${times%.times}.bytes
  grep -q " opened COM$port .* $speed 8N1\r\?$" "$times" || fail "no 'opened' line in $times"
  grep -q " capture ended\r\?$" "$times" || fail "$times does not end its recording"
  echo "$times"
}
times=$(check_recording "$app/captures") || { echo "$times"; exit 1; }
grep -q " sent 5 41545A2031$" "$times" || fail "no 'sent 5 41545A2031' line in $times"
[ "$(hex <"${times%.times}.bytes")" = "$received" ] ||
  fail "the bytes file holds [$(hex <"${times%.times}.bytes")], not [$received]"

echo "== an installed copy records into %LOCALAPPDATA%\\Porttool\\captures"
: >"$app/installed"
local_data=$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
[ -n "$local_data" ] || fail "no %LOCALAPPDATA% in the prefix"
beside=$(ls "$app/captures" | wc -l)
wine "$app/porttool.exe" "$port" "$speed" >"$work/app2.log" 2>&1 &
app_pid=$!
window=$(wait_for_window 90 "^$caption\$") ||
  fail "the installed copy's window with COM$port open did not appear"
sleep 1
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key alt+F4
wait_for 150 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "porttool.exe did not end when its window was closed"
app_pid=
times=$(check_recording "$local_data/Porttool/captures") || { echo "$times"; exit 1; }
[ "$(ls "$app/captures" | wc -l)" -eq "$beside" ] || fail "the installed copy recorded beside itself"
echo "ok"
