#!/usr/bin/env bash
# What installing a skill archive costs: install_local_skill's operation against
# `bsdtar -xf` on the same archive (5,000 files, 50 MB, deflate), timed side by
# side with hyperfine; then both programs' peak RSS, and ours again for an
# archive whose largest member is 40 MB, to show memory follows the largest
# member (and a fixed buffer), never the archive; and the peak RSS of a market
# install whose answer is 900 MiB, from a loopback server (it goes to a file,
# never into memory). Prints figures, never fails a
# test. Usage: bench/skills.sh [runs]   (scripts/bench skills sets up and builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
build=${TARNWICK_BUILD_DIR:-build}
exe=$build/bench/skills/bench_skills
if [ ! -x "$exe" ]; then
  echo "bench/skills.sh: $exe is missing; run scripts/bench skills (it builds first)" >&2
  exit 1
fi
for t in bsdtar hyperfine python3; do
  command -v "$t" >/dev/null || { echo "bench/skills.sh: $t is needed (scripts/setup installs it)" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench-skills-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

zip=$tmp/skill.zip
"$exe" gen "$zip" 5000 $((50 * 1000 * 1000)) $((1 << 20))
echo "archive: 5000 files, 50 MB unpacked, $(($(stat -c %s "$zip") / 1000)) kB deflated"

hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$tmp/times.json" \
  --prepare "rm -rf $tmp/ours $tmp/tar; mkdir -p $tmp/ours $tmp/tar" \
  -n install_local_skill "$exe install $zip $tmp/ours bench" \
  -n "bsdtar -xf" "bsdtar -xf $zip -C $tmp/tar" >/dev/null
python3 - "$tmp/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ours, ref = r["install_local_skill"], r["bsdtar -xf"]
for name, x in (("install_local_skill", ours), ("bsdtar -xf", ref)):
    print(f"{name:20s} mean {x['mean']*1000:8.1f} ms  ± {x['stddev']*1000:5.1f}  (min {x['min']*1000:.1f})")
print(f"time ratio install_local_skill / bsdtar: {ours['mean']/ref['mean']:.2f}x  (aim <= 1.3x)")
PY

rm -rf "$tmp/ours" "$tmp/tar"; mkdir -p "$tmp/ours" "$tmp/tar"
ours_rss=$("$exe" rss "$exe" install "$zip" "$tmp/ours" bench)
tar_rss=$("$exe" rss bsdtar -xf "$zip" -C "$tmp/tar")
big=$tmp/big.zip
"$exe" gen "$big" 5000 $((50 * 1000 * 1000)) $((40 * 1000 * 1000))
rm -rf "$tmp/ours"; mkdir -p "$tmp/ours"
big_rss=$("$exe" rss "$exe" install "$big" "$tmp/ours" bench)
echo "peak RSS install_local_skill: ${ours_rss} KiB (largest member 1 MB), ${big_rss} KiB (largest member 40 MB)"
echo "peak RSS bsdtar -xf:          ${tar_rss} KiB"

# A market answer of 900 MiB that only begins like an archive: the download is
# what is measured, and the unpacking then fails at once.
mkdir -p "$tmp/srv/api/v1" "$tmp/market"
printf 'PK\003\004' > "$tmp/srv/api/v1/download"
truncate -s $((900 << 20)) "$tmp/srv/api/v1/download"
python3 - "$tmp/srv" "$tmp/port" <<'PY' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *a: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
open(sys.argv[2] + ".tmp", "w").write(str(server.server_address[1]))
__import__("os").rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
PY
server=$!
while [ ! -s "$tmp/port" ]; do
  kill -0 "$server" 2>/dev/null || { echo "bench/skills.sh: the loopback server did not start" >&2; exit 1; }
  sleep 0.1
done
market_rss=$("$exe" rss "$exe" download "http://127.0.0.1:$(cat "$tmp/port")" "$tmp/market" bench 2>/dev/null || true)
kill "$server"
echo "peak RSS market install of a 900 MiB answer: ${market_rss} KiB"
