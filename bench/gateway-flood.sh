#!/usr/bin/env bash
# The real program while its gateway is flooded with half-sent heads and with
# idle connections: its RSS and descriptors, and how fast its commands, the
# gateway and the page answer during and after (bench/gateway-flood.mjs).
# The half-sent heads are held until the gateway ends them (its head deadline
# is 60 s), so a run takes a few minutes. Loopback only; never fails a test.
# Usage: bench/gateway-flood.sh [half-sent heads] [idle connections] [seconds to wait for the heads' end]
#          [descriptor limit to give the program, e.g. 8192]
#   (scripts/bench gateway-flood builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD_DIR:-build}
export TARNWICK_BIN=${TARNWICK_BIN:-$build/src/main/tarnwick}
if [ ! -x "$TARNWICK_BIN" ]; then
  echo "bench/gateway-flood.sh: build the program first (scripts/bench gateway-flood)" >&2
  exit 1
fi
if [ ! -d tests/e2e/node_modules/puppeteer-core ]; then
  (cd tests/e2e && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
# The flood's own sockets must not run out before the program's do.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
exec node bench/gateway-flood.mjs "$@"
