#!/usr/bin/env bash
# Prints the path of the Qt for Windows archive (qt6-mingw-<version>.tar.xz) that the windows
# preset unpacks: $PORTTOOL_QT_ARCHIVE, else the first shared/toolchains folder found beside this
# repository or above it. Prints nothing, and exits 1, when there is none.
# Usage: scripts/find-qt-archive.sh [VERSION]   (default: the one the windows preset uses)
set -euo pipefail
version=${1:-6.4.2}
if [ -n "${PORTTOOL_QT_ARCHIVE:-}" ]; then
  [ -f "$PORTTOOL_QT_ARCHIVE" ] || { echo "No file $PORTTOOL_QT_ARCHIVE" >&2; exit 1; }
  echo "$PORTTOOL_QT_ARCHIVE"
  exit 0
fi
dir=$(cd "$(dirname "$0")/../.." && pwd)
while :; do
  candidate=$dir/shared/toolchains/qt6-mingw-$version.tar.xz
  if [ -f "$candidate" ]; then
    echo "$candidate"
    exit 0
  fi
  [ "$dir" != / ] || exit 1
  dir=$(dirname "$dir")
done
