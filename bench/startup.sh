#!/usr/bin/env bash
# Start-up time (process start to the first answered call) and idle memory of
# the program against a bare web view loading an empty page through the same
# scheme. Usage: bench/startup.sh [runs]   (scripts/bench startup builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${TARNWICK_BUILD_DIR:-build}
if [ ! -x "$build/src/main/tarnwick" ] || [ ! -x "$build/bench/bench_bare_view" ]; then
  echo "bench/startup.sh: build the program and bench_bare_view first (scripts/bench startup)" >&2
  exit 1
fi
if [ ! -d tests/e2e/node_modules/puppeteer-core ]; then
  (cd tests/e2e && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
exec node bench/startup.mjs "$build" "$runs"
