#!/usr/bin/env bash
# Hostile attachments through the real program under Xvfb: how long the window
# was blocked and how much memory the program took while each was read.
# Usage: bench/documents_window.sh [CASE...]   (build the program and the
# benchmarks first; the documents are written to a temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNWICK_BUILD_DIR:-build}
gen=$build/bench/documents/bench_documents
if [ ! -x "$build/src/main/tarnwick" ] || [ ! -x "$gen" ]; then
  echo "bench/documents_window.sh: build the program and bench_documents first" >&2
  exit 1
fi
if [ ! -d tests/e2e/node_modules/puppeteer-core ]; then
  (cd tests/e2e && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench-window-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
for k in shared-string:xlsx slide-runs:pptx docx-run:docx docx-tag:docx empty-items:xlsx; do
  "$gen" make-hostile "${k%%:*}" "$tmp/${k%%:*}.${k##*:}"
done
"$gen" make-hostile long-xlsx "$tmp/long.xlsx"
"$gen" make-hostile long-docx "$tmp/long.docx"
node bench/documents_blank_pdf.mjs "$tmp/blanks.pdf" 4
mkfifo "$tmp/notes.txt" "$tmp/fifo.docx"
ln -s /dev/zero "$tmp/zero.txt"
node bench/documents_window.mjs "$build" "$tmp" "$@"
