#!/usr/bin/env bash
# The real program's gateway with callers that leave while their upstream
# drips, and with many large answers at once (bench/gateway-leaving.mjs): the
# upstream connections left open, a fresh caller's answer, and the program's
# peak RSS. TARNWICK_BIN names another build's program (the state before a
# change, say). Loopback only; never fails a test.
# Usage: bench/gateway-leaving.sh [leaving callers] [descriptor limit] [large callers] [MiB each]
#   (scripts/bench gateway-leaving builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD_DIR:-build}
export TARNWICK_BIN=${TARNWICK_BIN:-$build/src/main/tarnwick}
if [ ! -x "$TARNWICK_BIN" ]; then
  echo "bench/gateway-leaving.sh: build the program first (scripts/bench gateway-leaving)" >&2
  exit 1
fi
if [ ! -d tests/e2e/node_modules/puppeteer-core ]; then
  (cd tests/e2e && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
exec node bench/gateway-leaving.mjs "$@"
