#!/usr/bin/env bash
# What hostile chat turns cost, on whole turns against a provider on loopback
# and a store on disk: the program's peak memory for one 16 MiB event of "["
# and of "[{},{},…]", and what recording an answer that names 20,000 distinct
# skills costs the recorder and another writer of the store. Prints figures,
# never fails a test. (scripts/bench chat-turns sets up and builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD_DIR:-build}
exe=$build/bench/chat/bench_chat_turns
if [ ! -x "$exe" ]; then
  echo "bench/chat-turns.sh: $exe is missing; run scripts/bench chat-turns (it builds first)" >&2
  exit 1
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench-turns-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export XDG_RUNTIME_DIR=$tmp/runtime TARNWICK_BENCH_DIR=$tmp
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
echo '== one event of 16 MiB'
"$exe" event '[' 16
"$exe" event '[{}]' 16
echo '== an answer naming 20,000 distinct skills'
"$exe" markers 20000 "${1:-60}"
