#!/usr/bin/env bash
# The real program's gateway with many large request bodies to an upstream
# that reads nothing (bench/gateway-bodies.mjs): the program's peak RSS and
# what each caller got. TARNWICK_BIN names another build's program (the state
# before a change, say). Loopback only; never fails a test.
# Usage: bench/gateway-bodies.sh [callers] [MiB per body] [seconds to wait] [length|chunked]
#   (scripts/bench gateway-bodies builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD_DIR:-build}
export TARNWICK_BIN=${TARNWICK_BIN:-$build/src/main/tarnwick}
if [ ! -x "$TARNWICK_BIN" ]; then
  echo "bench/gateway-bodies.sh: build the program first (scripts/bench gateway-bodies)" >&2
  exit 1
fi
if [ ! -d tests/e2e/node_modules/puppeteer-core ]; then
  (cd tests/e2e && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
exec node bench/gateway-bodies.mjs "$@"
