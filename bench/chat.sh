#!/usr/bin/env bash
# What a streamed chat answer costs per token as it grows: the stream processor
# fed synthetic answers of 1k, 10k and 100k tokens with skill markers, and the
# ratio 100k/1k (flat is the aim). Prints figures, never fails a test.
#   (scripts/bench chat sets up and builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD_DIR:-build}
exe=$build/bench/chat/bench_chat
if [ ! -x "$exe" ]; then
  echo "bench/chat.sh: $exe is missing; run scripts/bench chat (it builds first)" >&2
  exit 1
fi
echo "== chat stream processor, one SSE event per token"
"$exe"
