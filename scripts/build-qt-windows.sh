#!/usr/bin/env bash
# Builds Qt's base module (Core, Gui, Widgets, Test, OpenGL; the windows, offscreen and minimal
# platform plugins and the Windows Vista style) for 64-bit Windows with MinGW-w64 (posix
# threads), from Debian's own qt6-base source and against the host's Qt tools of the same
# version, and installs it into DEST (default build/toolchains/qt6-mingw-<version>). The result is
# relocatable. It takes a while: about 20 minutes on 8 cores, hours on 2.
# Usage: scripts/build-qt-windows.sh [DEST]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
version=${version%%+*}
dest=$(realpath -m "${1:-build/toolchains/qt6-mingw-$version}")
jobs=${PORTTOOL_JOBS:-$(nproc)}

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 ninja-build \
  cmake qt6-base-dev qt6-base-dev-tools dpkg-dev xz-utils >/dev/null
# apt-get source needs the source lists; Debian 12 keeps its lists in deb822 files.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  [ -f /etc/apt/sources.list.d/debian.sources ] || {
    echo "build-qt-windows.sh: add deb-src lines to the apt sources first" >&2
    exit 1
  }
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
    "${sudo[@]}" tee /etc/apt/sources.list.d/porttool-deb-src.sources >/dev/null
  "${sudo[@]}" apt-get update -qq
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/porttool-qt-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get source --download-only -qq "qt6-base=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)"
tar xf qt6-base_"$version"*.orig.tar.xz
src=$(find "$work" -maxdepth 1 -type d -name 'qtbase-everywhere-src-*' | head -n 1)

# Tablet input is off: Debian's source leaves out the header it needs. OpenGL stays on: the
# Windows platform plugin of Qt 6.4 needs it. Nothing else that Porttool doesn't use.
cmake -G Ninja -S "$src" -B build \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_INSTALL_PREFIX="$dest" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_xml=OFF -DFEATURE_zstd=OFF -DFEATURE_tabletevent=OFF -DFEATURE_opengl=ON >/dev/null
cmake --build build --parallel "$jobs"
cmake --install build >/dev/null
echo "$dest"
