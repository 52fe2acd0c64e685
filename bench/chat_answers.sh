#!/usr/bin/env bash
# A long streamed answer and a hostile stored one in the real program under
# Xvfb against a loopback provider: time, page task time and peak memory.
# Prints figures, never fails a test.   (scripts/bench chat_answers sets up and builds first)
#   bench/chat_answers.sh [stream|open]   (both when not named)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD_DIR:-build}
if [ ! -x "$build/src/main/tarnwick" ]; then
  echo "bench/chat_answers.sh: build the program first (scripts/bench chat_answers)" >&2
  exit 1
fi
if [ ! -d tests/e2e/node_modules/puppeteer-core ]; then
  (cd tests/e2e && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
export TARNWICK_BIN=$PWD/$build/src/main/tarnwick
for mode in ${1:-stream open}; do
  node bench/chat_answers.mjs "$mode"
done
