#!/usr/bin/env bash
# Makes porttool-windows-x86_64.zip in the windows preset's build folder from its build: the
# folder porttool/ with porttool.exe, the Qt DLLs and plugins it loads, the compiler's runtime DLLs
# and a README, which runs wherever it is unpacked. Checks that every DLL a file in it needs is
# in it or is Windows' own.
# Usage: scripts/windows-zip.sh [BUILD-FOLDER]   (default build/windows; build it first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/windows}")
out=$build/zip
rm -rf "$out"
mkdir -p "$out"
cmake --install "$build" --prefix "$out/porttool" --component porttool >/dev/null
# Without their symbols, which only a debugger wants: a third of the size.
strip=$(command -v x86_64-w64-mingw32-strip || true)
if [ -n "$strip" ]; then
  find "$out/porttool" \( -name '*.exe' -o -name '*.dll' \) -exec "$strip" --strip-unneeded {} +
fi

# What Windows itself has: the files that need no shipping.
system_dll() {
  case "${1,,}" in
    kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | \
      oleaut32.dll | msvcrt.dll | ws2_32.dll | comdlg32.dll | imm32.dll | winmm.dll | \
      version.dll | wtsapi32.dll | shlwapi.dll | shcore.dll | uxtheme.dll | dwmapi.dll | \
      d3d9.dll | d3d11.dll | dxgi.dll | dwrite.dll | opengl32.dll | mpr.dll | netapi32.dll | \
      userenv.dll | authz.dll | setupapi.dll | cfgmgr32.dll | crypt32.dll | ntdll.dll | \
      api-ms-win-*) return 0 ;;
    *) return 1 ;;
  esac
}
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump || true)
if [ -n "$objdump" ]; then
  missing=0
  while IFS= read -r -d '' file; do
    for dll in $("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
      system_dll "$dll" && continue
      if [ ! -e "$out/porttool/$dll" ]; then
        echo "windows-zip.sh: ${file#"$out"/} needs $dll, which is not in the folder" >&2
        missing=1
      fi
    done
  done < <(find "$out/porttool" \( -name '*.exe' -o -name '*.dll' \) -print0)
  [ "$missing" = 0 ] || exit 1
fi

rm -f "$build/porttool-windows-x86_64.zip"
(cd "$out" && zip -qr9 "$build/porttool-windows-x86_64.zip" porttool)
echo "$build/porttool-windows-x86_64.zip"
