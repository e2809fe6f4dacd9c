#!/usr/bin/env bash
# The Windows installer under Wine (run it under tests/support/with_xvfb.sh), in a scratch prefix:
# installed silently for the user alone, it holds the zip's files under
# %LOCALAPPDATA%\Programs\Porttool, its Start-menu entry opens the chooser there and its uninstall
# entry is the user's; the installed porttool.exe, run on a pseudo-terminal mapped as COM1, keeps
# its settings in %APPDATA%\Porttool and its capture in %LOCALAPPDATA%\Porttool\captures, nothing
# beside itself; uninstalled silently, the program, the entry and the shortcut go and the settings
# and the capture stay. Installed for all users (Wine runs every program elevated), it goes under
# Program Files with the machine's entries, and its uninstaller asked to remove the settings
# removes them too.
# Usage: installer_test.sh BUILD-FOLDER DEVICE_HOST FONTS_REG
set -euo pipefail
build=$1
host=$2
fonts=$3
here=$(cd "$(dirname "$0")" && pwd)
setup=$build/porttool-setup-x86_64.exe
zip=$build/porttool-windows-x86_64.zip
for tool in wine wineboot wineserver openbox xdotool xprop unzip python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh windows)"; exit 77; }
done
if [ ! -f "$setup" ]; then
  command -v makensis >/dev/null || { echo "SKIP: makensis is not installed (scripts/setup.sh windows)"; exit 77; }
  echo "FAIL: no $setup (scripts/windows-installer.sh)"
  exit 1
fi

# No Linux menu entries from the prefix's shortcuts: winemenubuilder would write them into $HOME.
export WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe=d'
. "$here/../support/wine_script.sh"
# A folder Windows knows by its variable, as Windows and as Linux names it.
windows_var() { wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null | sed 's:/$::'; }
# What the uninstall entry under HKCU or HKLM says, empty when there is none.
uninstall_entry() {
  wine reg query "$1\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Porttool" /v "$2" \
    2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z]* *//p"
}
shortcut_field() { python3 "$here/shell_link.py" "$1" | sed -n "s/^$2=//p"; }
# The files of a folder, relative to it, sorted.
listing() { (cd "$1" && find . -type f | sed 's:^\./::' | LC_ALL=C sort); }

start_device "$host"

wineboot --init >"$work/wineboot.log" 2>&1
wine regedit /S "Z:${fonts//\//\\}" >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$slave" /f >/dev/null 2>&1
wineserver --wait

local_win=$(windows_var LOCALAPPDATA)
roaming_win=$(windows_var APPDATA)
programs_win=$(windows_var ProgramFiles)
common_win=$(windows_var ProgramData)
local=$(unix_path "$local_win")
roaming=$(unix_path "$roaming_win")
[ -d "$local" ] && [ -d "$roaming" ] || fail "no AppData folders in the prefix ($local_win, $roaming_win)"
unzip -q "$zip" -d "$work/zip"
expected=$(listing "$work/zip/porttool")

echo "== installed for the user alone: the zip's files under %LOCALAPPDATA%\\Programs\\Porttool"
wine "$setup" /S /CurrentUser >"$work/setup.log" 2>&1 || fail "the installer ended with $?"
inst_win="$local_win\\Programs\\Porttool"
inst=$local/Programs/Porttool
[ -f "$inst/porttool.exe" ] || fail "no porttool.exe in $inst"
got=$(listing "$inst" | grep -vx -e installed -e uninstall.exe)
[ "$got" = "$expected" ] || fail "the installed files are not the zip's: $(diff <(echo "$expected") <(echo "$got"))"
[ "$(uninstall_entry HKCU UninstallString)" = "\"$inst_win\\uninstall.exe\"" ] ||
  fail "the user's uninstall entry is [$(uninstall_entry HKCU UninstallString)]"
[ "$(uninstall_entry HKCU InstallLocation)" = "$inst_win" ] || fail "the entry's InstallLocation is wrong"
[ -z "$(uninstall_entry HKLM UninstallString)" ] || fail "a per-user install wrote the machine's entry"

echo "== its Start-menu entry opens the chooser"
link="$roaming/Microsoft/Windows/Start Menu/Programs/Porttool.lnk"
[ -f "$link" ] || fail "no shortcut at $link"
[ "$(shortcut_field "$link" target)" = "$inst_win\\porttool-chooser.exe" ] ||
  fail "the shortcut opens [$(shortcut_field "$link" target)]"
[ "$(shortcut_field "$link" working_dir)" = "$inst_win" ] ||
  fail "the shortcut starts in [$(shortcut_field "$link" working_dir)]"

echo "== the installed porttool.exe keeps its settings and captures per user"
. "$here/../support/window_manager.sh"
start_openbox "$work/openbox.log" || fail "no window manager"
pids+=("$wm_pid")
wine "$inst_win\\porttool.exe" 1 9600 >"$work/app.log" 2>&1 &
app_pid=$!
window=$(wait_for_window 90 '^Porttool - COM1 9600$') || fail "no window with COM1 open appeared"
sleep 0.5
printf 'OK\001\377' >"$work/device/send"
captures=$local/Porttool/captures
wait_for 100 bash -c "ls '$captures'/*_COM1.bytes >/dev/null 2>&1 && [ \"\$(cat '$captures'/*_COM1.bytes | wc -c)\" -ge 4 ]" ||
  fail "no capture of the bytes in $captures"
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key alt+F4
wait_for 150 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "porttool.exe did not end when its window was closed"
app_pid=
cfg=$roaming/Porttool/porttool.cfg
[ -f "$cfg" ] || fail "no settings file at $cfg"
[ "$(tr -cd '\n' <"$cfg" | wc -c)" -eq 56 ] || fail "$cfg is not 56 lines"
[ "$(cat "$captures"/*_COM1.bytes | hex)" = "4f 4b 01 ff" ] ||
  fail "the capture holds [$(cat "$captures"/*_COM1.bytes | hex)], not 4f 4b 01 ff"
[ ! -e "$inst/porttool.cfg" ] && [ ! -e "$inst/captures" ] ||
  fail "the installed copy wrote beside itself: $(ls "$inst")"

echo "== uninstalled silently: the program goes, the settings and the capture stay"
wine "$inst_win\\uninstall.exe" /S >"$work/uninstall.log" 2>&1 || fail "the uninstaller ended with $?"
# It runs from a copy of itself, which the first one starts and leaves.
wineserver --wait
[ ! -e "$inst" ] || fail "left behind in $inst: $(listing "$inst")"
[ ! -e "$link" ] || fail "the shortcut is still there"
[ -z "$(uninstall_entry HKCU UninstallString)" ] || fail "the uninstall entry is still there"
[ -f "$cfg" ] || fail "the settings went with the program"
[ "$(cat "$captures"/*_COM1.bytes | hex)" = "4f 4b 01 ff" ] || fail "the capture went with the program"

echo "== installed elevated: for all users, under Program Files"
wine "$setup" /S >"$work/setup-all.log" 2>&1 || fail "the installer ended with $?"
machine_win="$programs_win\\Porttool"
machine=$(unix_path "$machine_win")
[ "$(listing "$machine" | grep -vx -e installed -e uninstall.exe)" = "$expected" ] ||
  fail "the files under $machine_win are not the zip's"
[ "$(uninstall_entry HKLM UninstallString)" = "\"$machine_win\\uninstall.exe\"" ] ||
  fail "the machine's uninstall entry is [$(uninstall_entry HKLM UninstallString)]"
[ -z "$(uninstall_entry HKCU UninstallString)" ] || fail "an install for all users wrote the user's entry"
common_link="$(unix_path "$common_win")/Microsoft/Windows/Start Menu/Programs/Porttool.lnk"
[ "$(shortcut_field "$common_link" target)" = "$machine_win\\porttool-chooser.exe" ] ||
  fail "the all-users shortcut opens [$(shortcut_field "$common_link" target 2>&1)]"

echo "== its uninstaller, asked to, removes the user's settings and captures too"
wine "$machine_win\\uninstall.exe" /S /RemoveSettings >"$work/uninstall-all.log" 2>&1 ||
  fail "the uninstaller ended with $?"
wineserver --wait
[ ! -e "$machine" ] || fail "left behind in $machine: $(listing "$machine")"
[ ! -e "$common_link" ] || fail "the all-users shortcut is still there"
[ -z "$(uninstall_entry HKLM UninstallString)" ] || fail "the machine's uninstall entry is still there"
[ ! -e "$roaming/Porttool" ] && [ ! -e "$local/Porttool" ] || fail "the settings or captures are still there"
echo "ok"
