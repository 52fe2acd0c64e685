#!/usr/bin/env bash
# Runs scripts/check-includes on small trees, each with one fault planted, and
# on the clean tree it was planted in: a checker that passes everything would
# keep the real tree's check green for no reason.
set -euo pipefail
check=${1:?path of scripts/check-includes}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree of three modules: low <- mid <- top, each including what it links.
make_tree() {
  rm -rf "$work/t" && mkdir -p "$work/t/src"/{low,mid,top}
  echo 'tarnwick_module(low LINK Threads::Threads)' >"$work/t/src/low/CMakeLists.txt"
  printf 'tarnwick_module(mid LINK\n  tarnwick_low)  # tarnwick_top is not a link\n' >"$work/t/src/mid/CMakeLists.txt"
  echo 'tarnwick_module(top LINK tarnwick_mid tarnwick_low)' >"$work/t/src/top/CMakeLists.txt"
  echo '#include <vector>' >"$work/t/src/low/a.h"
  printf '#include "mid/b.h"\n#include "low/a.h"\n' >"$work/t/src/mid/b.cpp"
  printf '#include "mid/b.h"\n#include "low/a.h"\n#include "b.h"\n' >"$work/t/src/top/c.cpp"
}

# expect NAME STATUS TEXT: the checker ends with STATUS and prints TEXT.
expect() {
  local name=$1 status=$2 text=$3 out rc=0
  out=$(python3 "$check" "$work/t" 2>&1) || rc=$?
  if [ "$rc" != "$status" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL $name: status $rc, output:"; echo "$out"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

make_tree
expect clean 0 "includes match links in 3 modules"

make_tree
echo '#include "top/c.h"' >>"$work/t/src/low/a.h"
expect include-without-link 1 'src/low/a.h:2: includes "top/c.h", but low does not link tarnwick_top'

make_tree
echo '#include <vector>' >"$work/t/src/top/c.cpp"
expect link-without-include 1 "src/top/CMakeLists.txt: links tarnwick_low, but no file of src/top includes"

make_tree
echo 'tarnwick_module(low LINK tarnwick_top)' >"$work/t/src/low/CMakeLists.txt"
echo '#include "top/c.h"' >"$work/t/src/low/a.h"
expect circle 1 "the links form a circle: low -> top -> low"

make_tree
echo 'tarnwick_module(top LINK tarnwick_everything)' >"$work/t/src/top/CMakeLists.txt"
expect alias-link 1 "links tarnwick_everything, which is no module"

for floor in tool_catalogue provider_catalogue; do
  make_tree
  mkdir -p "$work/t/src/$floor"
  echo "tarnwick_module($floor LINK tarnwick_low)" >"$work/t/src/$floor/CMakeLists.txt"
  echo '#include "low/a.h"' >"$work/t/src/$floor/d.cpp"
  expect "floor-link-upward $floor" 1 "src/$floor/CMakeLists.txt: links tarnwick_low, but $floor stays at the bottom"
done

[ "$failures" = 0 ]
