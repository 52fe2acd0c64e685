#!/usr/bin/env bash
# Installs the built tree into a fresh prefix and checks the layout a desktop
# expects: the program in bin, its menu entry and its icon.
# Ends with 77 (skipped) when the program ($2) is not built.
set -euo pipefail
build_dir=$1
program=$2
if [ ! -x "$program" ]; then
  echo "not built: $program (build the target tarnwick first)"
  exit 77
fi
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
fail=0
check() { if [ ! -e "$prefix/$1" ]; then echo "missing: $1"; fail=1; fi; }
check bin/tarnwick
check share/applications/tarnwick.desktop
check share/icons/hicolor/scalable/apps/tarnwick.svg
[ -x "$prefix/bin/tarnwick" ] || { echo "bin/tarnwick is not executable"; fail=1; }
entry="$prefix/share/applications/tarnwick.desktop"
for line in 'Exec=tarnwick' 'Icon=tarnwick' 'Categories=Development;'; do
  grep -qxF "$line" "$entry" || { echo "entry lacks: $line"; fail=1; }
done
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$entry" || fail=1
fi
exit $fail
