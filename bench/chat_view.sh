#!/usr/bin/env bash
# Page task time per streamed token in the chat view as the answer grows, in
# the real program under Xvfb against a loopback provider. Prints figures,
# never fails a test.   (scripts/bench chat_view sets up and builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD_DIR:-build}
if [ ! -x "$build/src/main/tarnwick" ]; then
  echo "bench/chat_view.sh: build the program first (scripts/bench chat_view)" >&2
  exit 1
fi
if [ ! -d tests/e2e/node_modules/puppeteer-core ]; then
  (cd tests/e2e && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
TARNWICK_BIN=$PWD/$build/src/main/tarnwick exec node bench/chat_view.mjs
