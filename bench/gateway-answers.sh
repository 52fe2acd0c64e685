#!/usr/bin/env bash
# What an upstream's oversized answer costs the gateway: a raw upstream on
# loopback answers 1 GiB by Content-Length, 1 GiB in chunks, and a body that
# ends only with the connection and never comes to its end; for each, the
# gateway's peak RSS above its idle RSS, what the caller got, how long it took
# and how much the upstream could write before the gateway stopped reading.
# A fresh gateway per answer. With GATEWAY_BASELINE_BUILD naming another build
# tree, that tree's gateway is measured the same way beside this one. Loopback
# only; prints figures and never fails a test.
# Usage: bench/gateway-answers.sh [seconds to give the endless answer]
#   (scripts/bench gateway-answers builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
endless_secs=${1:-20}
build=${TARNWICK_BUILD_DIR:-build}
exe=$build/bench/gateway/bench_gateway
if [ ! -x "$exe" ]; then
  echo "$0: $exe is missing; run scripts/bench gateway-answers (it builds first)" >&2
  exit 1
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench-answers-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The upstream: the request path names the answer; what it managed to write
# goes to its standard output, one line per answer.
cat >"$tmp/upstream.mjs" <<'EOF'
import net from 'node:net';
const GiB = 1 << 30;
const piece = Buffer.alloc(1 << 20, 'x');
const chunk = Buffer.concat([Buffer.from(`${piece.length.toString(16)}\r\n`), piece, Buffer.from('\r\n')]);
const server = net.createServer((sock) => {
  let head = '';
  sock.on('error', () => {});
  sock.once('data', (d) => {
    head += d.toString('latin1');
    const path = head.split(' ')[1] || '';
    let written = 0;
    let left = 1024;
    const shape = path.endsWith('/length') ? 'length' : path.endsWith('/chunked') ? 'chunked' : 'endless';
    const start =
      shape === 'length'
        ? `HTTP/1.1 200 OK\r\nContent-Length: ${GiB}\r\n\r\n`
        : shape === 'chunked'
          ? 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
          : 'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n';
    sock.write(start);
    const pump = () => {
      while (!sock.destroyed) {
        if (shape !== 'endless' && left === 0) {
          if (shape === 'chunked') sock.write('0\r\n\r\n');
          return;
        }
        const buf = shape === 'chunked' ? chunk : piece;
        left--;
        written += buf.length;
        if (!sock.write(buf)) return sock.once('drain', pump);
      }
    };
    sock.on('close', () => console.log(`${shape} ${written}`));
    pump();
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
EOF
node "$tmp/upstream.mjs" >"$tmp/upstream.out" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$tmp/upstream.out" ] && break; sleep 0.05; done
up_port=$(head -n1 "$tmp/upstream.out")

kb() { sed -n "s/^$2:\s*\([0-9]*\) kB/\1/p" "/proc/$1/status"; }

measure() { # label exe shape
  local label=$1 bin=$2 shape=$3
  "$bin" gateway "http://127.0.0.1:$up_port/v1" "$tmp/appdata-$label" >"$tmp/gw.out" 2>"$tmp/gw.err" &
  local gw=$!
  pids+=("$gw")
  for _ in $(seq 1 100); do [ -s "$tmp/gw.out" ] && break; sleep 0.05; done
  local port idle
  port=$(head -n1 "$tmp/gw.out")
  idle=$(kb "$gw" VmRSS)
  local limit=600
  [ "$shape" = endless ] && limit=$endless_secs
  local t0 t1 status size
  t0=$(date +%s.%N)
  read -r status size < <(curl -s -o /dev/null -m "$limit" -w '%{http_code} %{size_download}\n' \
    "http://127.0.0.1:$port/v1/$shape" || true)
  t1=$(date +%s.%N)
  local peak
  peak=$(kb "$gw" VmHWM)
  kill "$gw" 2>/dev/null || true
  wait "$gw" 2>/dev/null || true
  sleep 0.3
  local written
  written=$(grep "^$shape " "$tmp/upstream.out" | tail -n1 | cut -d' ' -f2)
  printf "%-9s %-8s %10s %10.1f %8s %12s %9.1f %14s\n" "$label" "$shape" "${status:-none}" \
    "$(awk -v p="$peak" -v i="$idle" 'BEGIN { print (p - i) / 1024 }')" "$((idle / 1024))" \
    "${size:-0}" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
    "$(awk -v w="${written:-0}" 'BEGIN { printf "%.1f MiB", w / 1048576 }')"
}

printf "%-9s %-8s %10s %10s %8s %12s %9s %14s\n" gateway answer status "peak+MiB" "idleMiB" \
  "caller_bytes" seconds "upstream_wrote"
for shape in length chunked endless; do
  measure this "$exe" "$shape"
  if [ -n "${GATEWAY_BASELINE_BUILD:-}" ]; then
    measure baseline "$GATEWAY_BASELINE_BUILD/bench/gateway/bench_gateway" "$shape"
  fi
done
