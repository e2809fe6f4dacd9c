#!/usr/bin/env bash
# Makes porttool-setup-x86_64.exe in the windows preset's build folder with NSIS (makensis), from
# the folder scripts/windows-zip.sh lays out for the zip: the installer holds the same files.
# Usage: scripts/windows-installer.sh [BUILD-FOLDER]   (default build/windows; make the zip first)
# Exits with 77 when makensis is missing (scripts/setup.sh windows installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(pwd)
build=$(realpath "${1:-build/windows}")
stage=$build/zip/porttool
command -v makensis >/dev/null || { echo "windows-installer.sh: makensis is missing (Debian's nsis)" >&2; exit 77; }
[ -f "$stage/porttool.exe" ] && [ -f "$stage/porttool-chooser.exe" ] ||
  { echo "windows-installer.sh: no $stage/porttool.exe: run scripts/windows-zip.sh first" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "windows-installer.sh: no project version in $build/CMakeCache.txt" >&2; exit 1; }

# Every file by name, in and out again: the uninstaller removes what it installed and no more,
# so a folder chosen with other files in it keeps them.
work=$build/installer
rm -rf "$work"
mkdir -p "$work"
files=$work/files.nsh
winpath() { printf '%s' "${1//\//\\}"; }
{
  echo '!macro PorttoolInstallFiles'
  while IFS= read -r -d '' dir; do
    rel=${dir#"$stage"}
    echo "  SetOutPath \"\$INSTDIR$(winpath "$rel")\""
    find "$dir" -maxdepth 1 -type f -print0 | sort -z | while IFS= read -r -d '' f; do
      echo "  File \"$f\""
    done
  done < <(find "$stage" -type d -print0 | sort -z)
  echo '!macroend'
  echo '!macro PorttoolUninstallFiles'
  find "$stage" -type f -print0 | sort -z | while IFS= read -r -d '' f; do
    echo "  Delete \"\$INSTDIR$(winpath "${f#"$stage"}")\""
  done
  # The deepest folders first; each only when empty.
  find "$stage" -mindepth 1 -type d -print0 | sort -rz | while IFS= read -r -d '' d; do
    echo "  RMDir \"\$INSTDIR$(winpath "${d#"$stage"}")\""
  done
  echo '!macroend'
} >"$files"

out=$build/porttool-setup-x86_64.exe
rm -f "$out"
makensis -V2 -NOCD \
  "-DVERSION=$version" "-DFILES=$files" "-DICON=$source/src/window/porttool.ico" \
  "-DSIZE_KB=$(du -sk "$stage" | cut -f1)" "-DOUTFILE=$out" \
  "$source/packaging/windows/porttool.nsi"
[ -f "$out" ] || { echo "windows-installer.sh: makensis made no $out" >&2; exit 1; }
echo "$out"
