#!/usr/bin/env bash
# What a terminal session costs against a bare pty read loop: a burst of
# output, the echo of single keystrokes, and the threads, descriptors and
# memory that idle sessions hold. Prints figures, never fails a test.
# Usage: bench/terminal.sh [burst MiB] [keystrokes] [idle sessions]
#   (scripts/bench terminal sets up and builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD_DIR:-build}
exe=$build/bench/terminal/bench_terminal
if [ ! -x "$exe" ]; then
  echo "bench/terminal.sh: $exe is missing; run scripts/bench terminal (it builds first)" >&2
  exit 1
fi
exec "$exe" "${1:-4}" "${2:-200}" "${3:-32}"
