#!/usr/bin/env bash
# Installs what the build and the tests need (Debian/Ubuntu), then configures and builds.
# Usage: scripts/setup.sh [preset]   (default: "default")
# The `windows` preset cross-builds for 64-bit Windows: it installs MinGW-w64, Wine, NSIS and the
# host's Qt tools, and unpacks the Qt for Windows into build/toolchains (from a qt6-mingw-*.tar.xz
# in a shared/toolchains folder beside this repository or above it, or $PORTTOOL_QT_ARCHIVE; when
# there is none it builds one with scripts/build-qt-windows.sh, which takes a while).
# $PORTTOOL_QT_MINGW names a Qt for Windows of your own instead.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}

if [ "$preset" = windows ]; then
  packages=(cmake ninja-build g++ g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
            binutils-mingw-w64-x86-64 qt6-base-dev qt6-base-dev-tools libgtest-dev wine wine64
            xvfb xauth xdotool x11-utils openbox xz-utils zip unzip fonts-dejavu-core
            # the installer (scripts/windows-installer.sh) and its test, which reads the shortcut
            nsis python3)
else
  packages=(cmake g++ make qt6-base-dev libgl-dev libgtest-dev libgmock-dev
            libqt6svg6 xvfb xauth xdotool x11-utils fonts-dejavu-core
            # a font with the control pictures, which the send lines and boxes show
            fonts-freefont-ttf
            # the install tests: a window manager to close the window, the validators, man
            openbox desktop-file-utils appstream man-db groff-base
            # the screen-reader tests: a session bus, the accessibility bus, Atspi for Python
            dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
            # the Debian package (scripts/deb.sh): shlibdeps, and lintian to check it
            dpkg-dev file lintian
            # ports on other machines: the tests serve a pseudo-terminal through a real ser2net
            ser2net)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$preset" = windows ]; then
  qt_version=6.4.2
  qt_dir=build/toolchains/qt6-mingw-$qt_version
  if [ -z "${PORTTOOL_QT_MINGW:-}" ] && [ ! -f "$qt_dir/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
    archive=$(scripts/find-qt-archive.sh "$qt_version" || true)
    mkdir -p build/toolchains
    if [ -n "$archive" ]; then
      echo "Unpacking $archive"
      tar -C build/toolchains -xJf "$archive"
    else
      echo "No Qt for Windows found: building one (this takes a while)"
      scripts/build-qt-windows.sh "$qt_dir"
    fi
  fi
fi

# Older releases (Ubuntu 22.04: CMake 3.22, Qt 6.2) install without complaint but can't build it.
cmake_version=$(cmake --version | awk 'NR == 1 {print $3}')
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
if ! dpkg --compare-versions "$cmake_version" ge 3.25 ||
   ! dpkg --compare-versions "${qt_version:-0}" ge 6.4; then
  echo "Porttool needs CMake 3.25 and Qt 6.4 or later; here are CMake $cmake_version and" \
       "Qt ${qt_version:-none}. Debian 12, Ubuntu 24.04 and later releases have them." >&2
  exit 1
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
