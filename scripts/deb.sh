#!/usr/bin/env bash
# Builds the Debian package from the default build and checks it with lintian, which must
# report no errors. Prints the package's path last.
# Usage: scripts/deb.sh      then: sudo apt install ./build/default/package/porttool_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/default/CMakeCache.txt)
deb=build/default/package/porttool_${version}_amd64.deb
rm -f "$deb"
(cd build/default && cpack -G DEB >/dev/null)
[ -f "$deb" ] || { echo "cpack made no $deb" >&2; exit 1; }

# Warnings and notes are shown; an error fails the build. Lintian grumbles about root, which
# CI machines often are.
lintian --fail-on error --info "$deb" 2> >(grep -v 'running with root privileges' >&2)
echo "$deb"
