#!/usr/bin/env bash
# What the local gateway costs: wrk against the upstream directly, through nginx
# doing the same job (proxy_pass, buffering on, an added Authorization header,
# access log on) and through the gateway (request log on), side by side; then
# 64 requests held 2 s by the upstream at once, and 1 MiB / 20 MiB bodies both
# ways with the gateway's peak RSS. Loopback only. Prints figures, never fails a
# test. Usage: bench/gateway.sh [seconds] [connections]
#   (scripts/bench gateway sets up and builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
conns=${2:-32}
build=${TARNWICK_BUILD_DIR:-build}
exe=$build/bench/gateway/bench_gateway
if [ ! -x "$exe" ]; then
  echo "bench/gateway.sh: $exe is missing; run scripts/bench gateway (it builds first)" >&2
  exit 1
fi
WRK=$(command -v wrk || true)
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
if [ -z "$WRK" ] || [ ! -x "$NGINX" ]; then
  echo "bench/gateway.sh: wrk and nginx are needed (scripts/setup installs them)" >&2
  exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench-gateway-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -f "$tmp/nginx/nginx.pid" ]; then kill "$(cat "$tmp/nginx/nginx.pid")" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Starts a helper in the background; its first output line is its port.
start_helper() {  # name args...
  local name=$1
  shift
  "$exe" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 1 100); do
    if [ -s "$tmp/$name.out" ]; then break; fi
    sleep 0.05
  done
  HELPER_PID=$pid
  HELPER_PORT=$(head -n1 "$tmp/$name.out")
}

free_port() {
  "$exe" upstream >"$tmp/probe.out" 2>/dev/null &
  local p=$!
  for _ in $(seq 1 100); do [ -s "$tmp/probe.out" ] && break; sleep 0.05; done
  kill "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
  head -n1 "$tmp/probe.out"
}

start_helper upstream upstream
UP_PORT=$HELPER_PORT
start_helper gateway gateway "http://127.0.0.1:$UP_PORT/v1" "$tmp/appdata"
GW_PORT=$HELPER_PORT
GW_PID=$HELPER_PID

# nginx with a generated configuration, in its own prefix, not the system service.
NX_PORT=$(free_port)
mkdir -p "$tmp/nginx/logs"
temp_paths=""
for m in client_body proxy fastcgi uwsgi scgi; do
  if [ "$m" != client_body ] && "$NGINX" -V 2>&1 | grep -q -- "--without-http_${m}_module"; then continue; fi
  mkdir -p "$tmp/nginx/$m"
  temp_paths+="  ${m}_temp_path $tmp/nginx/$m;"$'\n'
done
user_line=""
if [ "$(id -u)" = 0 ]; then user_line="user root;"; fi
cat >"$tmp/nginx/nginx.conf" <<EOF
$user_line
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log $tmp/nginx/logs/access.log;
$temp_paths
  client_max_body_size 0;
  upstream bench_upstream { server 127.0.0.1:$UP_PORT; keepalive 128; }
  server {
    listen 127.0.0.1:$NX_PORT;
    location / {
      proxy_pass http://bench_upstream/v1/;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Authorization "Bearer sk-bench";
      proxy_buffering on;
    }
  }
}
EOF
"$NGINX" -p "$tmp/nginx" -e "$tmp/nginx/logs/error.log" -c "$tmp/nginx/nginx.conf" 2>"$tmp/nginx/start.err" || {
  echo "nginx did not start:" >&2
  cat "$tmp/nginx/start.err" >&2
  exit 1
}
for _ in $(seq 1 100); do [ -f "$tmp/nginx/nginx.pid" ] && break; sleep 0.05; done

# wrk's latency distribution in milliseconds.
to_ms() {
  awk -v v="$1" 'BEGIN {
    if (v ~ /us$/) { sub(/us$/, "", v); printf "%.3f", v / 1000 }
    else if (v ~ /ms$/) { sub(/ms$/, "", v); printf "%.3f", v }
    else if (v ~ /s$/) { sub(/s$/, "", v); printf "%.3f", v * 1000 }
    else printf "%s", v }'
}

run_wrk() {  # label url
  "$WRK" -t2 -c"$conns" -d2s "$2" >/dev/null 2>&1 || true  # warm-up: pools and caches
  local out
  out=$("$WRK" -t4 -c"$conns" -d"${secs}s" --latency "$2" 2>&1)
  local rps p50 p99 errors
  rps=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  p50=$(to_ms "$(echo "$out" | awk '$1 == "50%" {print $2}')")
  p99=$(to_ms "$(echo "$out" | awk '$1 == "99%" {print $2}')")
  errors=$(echo "$out" | awk '/Non-2xx|Socket errors/ {printf "%s ", $0}')
  printf "%-10s %12s %10s %10s  %s\n" "$1" "$rps" "$p50" "$p99" "$errors"
  eval "RPS_$1=$rps; P50_$1=$p50; P99_$1=$p99"
}

echo "== wrk, ${conns} connections, ${secs} s each, 1 KiB JSON replies (latency in ms)"
printf "%-10s %12s %10s %10s\n" target "req/s" p50 p99
run_wrk direct "http://127.0.0.1:$UP_PORT/v1/chat/completions"
run_wrk nginx "http://127.0.0.1:$NX_PORT/chat/completions"
run_wrk gateway "http://127.0.0.1:$GW_PORT/chat/completions"
awk -v gr="$RPS_gateway" -v nr="$RPS_nginx" -v g50="$P50_gateway" -v n50="$P50_nginx" \
    -v d50="$P50_direct" -v g99="$P99_gateway" -v n99="$P99_nginx" 'BEGIN {
  printf "gateway/nginx: throughput %.2fx, p50 %.2fx, p99 %.2fx", gr / nr, g50 / n50, g99 / n99
  if (n50 - d50 > 0) printf ", added p50 %.2fx (%.3f ms vs %.3f ms over direct)", (g50 - d50) / (n50 - d50), g50 - d50, n50 - d50
  printf "\n"
  printf "aim: throughput >= 1.00x nginx, added p50 <= 1.50x nginx\n"
}'
log_lines=$(wc -l <"$tmp/appdata/logs/api_log.jsonl" 2>/dev/null || echo 0)
echo "gateway request log lines written: $log_lines"

echo
echo "== 64 requests at once, each held 2 s by the upstream"
read -r ms ok < <("$exe" concurrent "$GW_PORT" 64 /hold)
echo "gateway: ${ms} ms for 64 (${ok} answered 200)"
read -r ms ok < <("$exe" concurrent "$NX_PORT" 64 /hold)
echo "nginx:   ${ms} ms for 64 (${ok} answered 200)"

echo
echo "== bodies both ways (POST to an echoing upstream), fresh gateway per size"
printf "%-8s %10s %10s %12s %14s\n" size direct_ms gateway_ms nginx_ms "gateway_peak_rss"
for size in 1048576 20971520; do
  start_helper "gw$size" gateway "http://127.0.0.1:$UP_PORT/v1" "$tmp/appdata-$size"
  port=$HELPER_PORT
  pid=$HELPER_PID
  base_kb=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  read -r d_ms d_status d_got < <("$exe" body "$UP_PORT" "$size")
  read -r g_ms g_status g_got < <("$exe" body "$port" "$size")
  read -r n_ms n_status n_got < <("$exe" body "$NX_PORT" "$size")
  peak_kb=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  kill "$pid" 2>/dev/null || true
  label=$((size / 1048576))MiB
  check=""
  [ "$g_status" = 200 ] && [ "$g_got" = "$size" ] || check=" (gateway answered $g_status with $g_got bytes)"
  printf "%-8s %10s %10s %12s %10s KiB  (idle %s KiB)%s\n" "$label" "$d_ms" "$g_ms" "$n_ms" \
    "$peak_kb" "$base_kb" "$check"
done
