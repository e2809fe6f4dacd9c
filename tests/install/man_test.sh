#!/usr/bin/env bash
# Every installed program has a manual page, and every page renders without a warning from man
# or groff. Usage: man_test.sh ROOT
set -euo pipefail
root=$1
for tool in man groff; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh)"; exit 77; }
done
mandir=$root/usr/share/man/man1
status=0
for exe in "$root"/usr/bin/*; do
  [ -f "$mandir/$(basename "$exe").1.gz" ] || { echo "FAIL: no manual page for $(basename "$exe")"; status=1; }
done
for page in "$mandir"/*.1.gz; do
  echo "== $(basename "$page")"
  # As lintian checks them: man's own warnings, at a usual width, in UTF-8.
  man_out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  groff_out=$(zcat "$page" | LC_ALL=C.UTF-8 groff -ww -man -Tutf8 -z 2>&1)
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
  if [ -n "$man_out$groff_out" ]; then
    echo "FAIL: warnings:"; printf '%s\n' "$man_out" "$groff_out"; status=1
  fi
  # A page that renders to next to nothing has lost its text to a macro gone wrong.
  if [ "$(printf '%s\n' "$rendered" | wc -l)" -lt 20 ]; then
    echo "FAIL: renders to $(printf '%s\n' "$rendered" | wc -l) lines"; status=1
  fi
done
exit $status
