#!/usr/bin/env bash
# The generator's check refuses a module whose one cell differs from the
# catalogues, or whose last line lost its end, and names the command that
# writes it anew; it accepts the module it writes.
set -euo pipefail
gen=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$gen" --write "$dir/cells.ts"
"$gen" --check "$dir/cells.ts"
expect_refused() {
  if "$gen" --check "$dir/stale.ts" 2>"$dir/err"; then
    echo "a stale module ($1) passed the check" >&2
    exit 1
  fi
  grep -q -- "--target catalogue-cells" "$dir/err" || { cat "$dir/err" >&2; exit 1; }
}
sed "0,/terminalName: 'Codex CLI'/s//terminalName: 'Codex'/" "$dir/cells.ts" >"$dir/stale.ts"
cmp -s "$dir/cells.ts" "$dir/stale.ts" && { echo "the test's edit changed nothing" >&2; exit 1; }
expect_refused "a cell changed"
grep -n "Codex'" "$dir/err" >/dev/null || { cat "$dir/err" >&2; exit 1; }
head -c -1 "$dir/cells.ts" >"$dir/stale.ts"
expect_refused "no end of the last line"
echo ok
