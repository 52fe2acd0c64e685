#!/usr/bin/env bash
# Page task time per streamed token in the chat view as the answer grows, in
# the real program under Xvfb against a loopback provider. Prints figures,
# never fails a test.   (scripts/bench chat_view sets up and builds first)
#   bench/chat_view.sh answers [stream|open|long|comment|reopen N|heap [N]|shapes [NAME…]]   long and hostile answers instead
#   bench/chat_view.sh media [NAME…]   pictures and long texts in stored answers (bench/chat_media.mjs)
#   bench/chat_view.sh session [N…] | lists [N]   stored sessions of many answers (bench/chat_view.mjs)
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
export TARNWICK_BIN=$PWD/$build/src/main/tarnwick
# "answers [stream|open|long|shapes]": a long streamed answer, a hostile stored
# one, a 20 MiB streamed one, stored answers of every costly shape
# (bench/chat_answers.mjs); stream, open and long when none is named.
if [ "${1:-}" = media ]; then exec node bench/chat_media.mjs "${@:2}"; fi
if [ "${1:-}" = answers ]; then
  if [ "${2:-}" = shapes ]; then exec node bench/chat_answers.mjs shapes "${@:3}"; fi
  for mode in ${2:-stream open long}; do node bench/chat_answers.mjs "$mode"; done
  exit 0
fi
exec node bench/chat_view.mjs "$@"
