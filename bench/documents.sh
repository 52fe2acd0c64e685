#!/usr/bin/env bash
# What reading attachments costs. The same generated 200-page PDF through the
# PDF extractor with the early stop off (all pages read, then cut) and through
# pdftotext, side by side with hyperfine: the time ratio, aim <= 1.2x. Then the
# early stop itself, and a ~20 MB workbook: time and peak RSS with and without
# the early stop. Prints figures, never fails a test.
# Usage: bench/documents.sh [runs]   (scripts/bench documents sets up and builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
build=${TARNWICK_BUILD_DIR:-build}
exe=$build/bench/documents/bench_documents
if [ ! -x "$exe" ]; then
  echo "bench/documents.sh: $exe is missing; run scripts/bench documents (it builds first)" >&2
  exit 1
fi
for tool in pdftotext hyperfine jq; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "bench/documents.sh: $tool is needed (scripts/setup installs it)" >&2
    exit 1
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench-documents-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

"$exe" make-pdf "$tmp/doc.pdf" 200
"$exe" make-xlsx "$tmp/book.xlsx" 260000
echo "PDF: 200 pages, $(stat -c %s "$tmp/doc.pdf") bytes, $(pdftotext "$tmp/doc.pdf" - | wc -c) bytes of text"
echo "XLSX: $(stat -c %s "$tmp/book.xlsx") bytes"

hyperfine -N -w 3 -r "$runs" --export-json "$tmp/pdf.json" \
  -n extractor "$exe pdf $tmp/doc.pdf full" \
  -n pdftotext "pdftotext $tmp/doc.pdf /dev/null" >/dev/null
jq -r '
  (.results | map({(.command): .}) | add) as $r
  | "pdf, all pages:   extractor \($r.extractor.mean * 1000 | floor) ms (median \($r.extractor.median * 1000 | floor)), pdftotext \($r.pdftotext.mean * 1000 | floor) ms (median \($r.pdftotext.median * 1000 | floor))",
    "  ratio (mean) \(($r.extractor.mean / $r.pdftotext.mean) * 100 | round / 100)x, (median) \(($r.extractor.median / $r.pdftotext.median) * 100 | round / 100)x, (user+sys) \((($r.extractor.user + $r.extractor.system) / ($r.pdftotext.user + $r.pdftotext.system)) * 100 | round / 100)x   aim <= 1.2x"
' "$tmp/pdf.json"

# "<bytes answered> <ms> <peak RSS KiB>" from the helper; the best of three.
measure() {  # kind file mode
  local best=""
  for _ in 1 2 3; do
    local line
    line=$("$exe" "$1" "$2" "$3")
    if [ -z "$best" ] || awk -v a="$line" -v b="$best" 'BEGIN{split(a,x," ");split(b,y," ");exit !(x[2]<y[2])}'; then
      best=$line
    fi
  done
  echo "$best"
}
report() {  # label kind file mode
  read -r bytes ms rss <<<"$(measure "$2" "$3" "$4")"
  printf '%-28s %8.1f ms  peak RSS %6d KiB  (%d bytes answered)\n' "$1" "$ms" "$rss" "$bytes"
}
report "pdf, early stop:" pdf "$tmp/doc.pdf" early
report "pdf, all pages:" pdf "$tmp/doc.pdf" full
report "xlsx, early stop:" xlsx "$tmp/book.xlsx" early
report "xlsx, all sheets:" xlsx "$tmp/book.xlsx" full
