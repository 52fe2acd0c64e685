#!/usr/bin/env bash
# Maintenance figures: the version patterns over a 1 MiB page against plain
# substring searches, the cleanup estimate over 20,000 session files against a
# bare listing, the peak memory a download of 16 MiB holds when its answer
# announces 400 MiB, and the time and peak memory of an honest 128 MiB
# download. Loopback only; prints figures, never fails a test.
#   (scripts/bench maintenance sets up and builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD_DIR:-build}
exe=$build/bench/maintenance/bench_maintenance
if [ ! -x "$exe" ]; then
  echo "bench/maintenance.sh: $exe is missing; run scripts/bench maintenance (it builds first)" >&2
  exit 1
fi
out=$("$exe" --benchmark_format=console "$@" 2>/dev/null)
echo "$out"
ms() { echo "$out" | awk -v n="$1" '$1 == n { print $2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "n/a" }'; }
echo
echo "version patterns / substring reference: $(ratio "$(ms BM_VersionPatterns)" "$(ms BM_SubstringReference)")x"
echo "cleanup estimate / bare listing:        $(ratio "$(ms BM_CleanupEstimate)" "$(ms BM_ListingReference)")x"
rm -rf /tmp/tarnwick-bench-sessions-* "${TMPDIR:-/tmp}/tarnwick-bench-updates"
