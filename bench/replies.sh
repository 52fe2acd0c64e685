#!/usr/bin/env bash
# Large replies of outside services (model list, memory summary, announcement,
# update, the skills services, feedback, the npm registry) and a 60 MiB SKILL.md through the real program under Xvfb, against
# a loopback stand-in that streams generated bodies: per case the peak RSS and
# how long a synchronous command sent meanwhile waited. Prints figures, never
# fails a test. Usage: bench/replies.sh [MiB of the large bodies, default 1024]
#   (scripts/bench replies sets up and builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD_DIR:-build}
if [ ! -x "$build/src/main/tarnwick" ]; then
  echo "bench/replies.sh: build the program first (scripts/bench replies)" >&2
  exit 1
fi
if [ ! -d tests/e2e/node_modules/puppeteer-core ]; then
  (cd tests/e2e && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
TARNWICK_BIN=${TARNWICK_BIN:-$PWD/$build/src/main/tarnwick} exec node bench/replies.mjs "$@"
