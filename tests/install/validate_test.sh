#!/usr/bin/env bash
# The installed desktop entry and metainfo pass their validators; the icon and the desktop
# entry the metainfo names are there. Usage: validate_test.sh ROOT APP_ID
set -euo pipefail
root=$1
id=$2
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh)"; exit 77; }
done
share=$root/usr/share
status=0
check() {
  echo "\$ $*"
  "$@" || { echo "FAIL (status $?)"; status=1; }
}
check test -f "$share/icons/hicolor/scalable/apps/$id.svg"
check desktop-file-validate "$share/applications/$id.desktop"
check appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml"
# The menu entry starts the installed chooser, by its path in the prefix (without DESTDIR).
exec_line=$(sed -n 's/^Exec=//p' "$share/applications/$id.desktop")
check test -x "$root$exec_line"
check test "$(basename "$exec_line")" = porttool-chooser
# The tree as a software centre sees it: the metainfo with its desktop entry and icon.
check appstreamcli validate-tree --no-net "$root"
exit $status
