# shellcheck shell=bash disable=SC2034  # the variables set here are read by the sourcing script
# Shared by bench/gateway.sh and bench/gateway-load.sh: the helper binary, the
# processes they start (upstream stand-in, gateway, nginx in its own prefix) and
# wrk's figures. Loopback only. Source it from the repository root.

build=${TARNWICK_BUILD_DIR:-build}
exe=$build/bench/gateway/bench_gateway
if [ ! -x "$exe" ]; then
  echo "$0: $exe is missing; run scripts/bench $(basename "$0" .sh) (it builds first)" >&2
  exit 1
fi
WRK=$(command -v wrk || true)
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
if [ -z "$WRK" ] || [ ! -x "$NGINX" ]; then
  echo "$0: wrk and nginx are needed (scripts/setup installs them)" >&2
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
# HELPER_EXE names another build's helper binary.
start_helper() { # name args...
  local name=$1
  shift
  "${HELPER_EXE:-$exe}" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 1 100); do
    if [ -s "$tmp/$name.out" ]; then break; fi
    sleep 0.05
  done
  HELPER_PID=$pid
  HELPER_PORT=$(head -n1 "$tmp/$name.out")
}

stop_helper() { # pid
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

free_port() {
  "$exe" upstream >"$tmp/probe.out" 2>/dev/null &
  local p=$!
  for _ in $(seq 1 100); do
    [ -s "$tmp/probe.out" ] && break
    sleep 0.05
  done
  kill "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
  head -n1 "$tmp/probe.out"
}

# nginx doing the gateway's job: proxy_pass with buffering, an added
# Authorization header, the access log on, one worker per core.
start_nginx() { # upstream-port
  NX_PORT=$(free_port)
  mkdir -p "$tmp/nginx/logs"
  local temp_paths="" m
  for m in client_body proxy fastcgi uwsgi scgi; do
    if [ "$m" != client_body ] && "$NGINX" -V 2>&1 | grep -q -- "--without-http_${m}_module"; then continue; fi
    mkdir -p "$tmp/nginx/$m"
    temp_paths+="  ${m}_temp_path $tmp/nginx/$m;"$'\n'
  done
  local user_line=""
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
  upstream bench_upstream { server 127.0.0.1:$1; keepalive 128; }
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
  for _ in $(seq 1 100); do
    [ -f "$tmp/nginx/nginx.pid" ] && break
    sleep 0.05
  done
  NX_PIDS="$(cat "$tmp/nginx/nginx.pid") $(pgrep -P "$(cat "$tmp/nginx/nginx.pid")" | tr '\n' ' ')"
}

# wrk's latency figures in milliseconds.
to_ms() {
  awk -v v="$1" 'BEGIN {
    if (v ~ /us$/) { sub(/us$/, "", v); printf "%.3f", v / 1000 }
    else if (v ~ /ms$/) { sub(/ms$/, "", v); printf "%.3f", v }
    else if (v ~ /s$/) { sub(/s$/, "", v); printf "%.3f", v * 1000 }
    else printf "%s", v }'
}

# CPU time (user + system) of the processes, in clock ticks.
cpu_ticks() {
  local t=0 p
  for p in "$@"; do
    if [ -r "/proc/$p/stat" ]; then t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); fi
  done
  echo "$t"
}

# One wrk run; sets WRK_RPS, WRK_P50, WRK_P99 (ms), WRK_ERRORS (non-2xx and
# socket errors, 0 when none) and WRK_CPU (microseconds of CPU of the given
# processes per request).
run_wrk() { # url connections seconds pids...
  local url=$1 c=$2 s=$3
  shift 3
  local threads=2
  [ "$c" -lt 2 ] && threads=$c
  local before after out
  before=$(cpu_ticks "$@")
  out=$("$WRK" -t"$threads" -c"$c" -d"${s}s" --latency "$url" 2>&1)
  after=$(cpu_ticks "$@")
  WRK_OUT=$out
  WRK_RPS=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  WRK_P50=$(to_ms "$(echo "$out" | awk '$1 == "50%" {print $2}')")
  WRK_P99=$(to_ms "$(echo "$out" | awk '$1 == "99%" {print $2}')")
  WRK_ERRORS=$(echo "$out" | awk '/Non-2xx/ {n += $NF} /Socket errors/ {
      for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+,?$/) { sub(/,/, "", $i); n += $i } }
      END {print n + 0}')
  local hz
  hz=$(getconf CLK_TCK)
  WRK_CPU=$(awk -v t=$((after - before)) -v hz="$hz" -v r="$WRK_RPS" -v s="$s" \
    'BEGIN { if (r > 0) printf "%.1f", t * 1000000 / hz / (r * s); else print "-" }')
}

# System calls per request that the given processes make during one wrk run,
# counted by the kernel's syscall tracepoints through perf (the processes are
# not slowed the way strace slows them). Sets SC_PER_REQ (all calls) and SC_TOP
# (the most frequent ones, "name=count/request"); "-" when perf cannot count.
syscalls_per_request() { # url connections seconds pids...
  local url=$1 c=$2 s=$3
  shift 3
  SC_PER_REQ=-
  SC_TOP=-
  command -v perf >/dev/null 2>&1 || return 0
  local pidlist out requests
  pidlist=$(echo "$@" | tr -s ' ' ',' | sed 's/,$//')
  out=$(perf stat -x, -e 'syscalls:sys_enter_*' -p "$pidlist" -o "$tmp/perf.txt" -- \
    "$WRK" -t2 -c"$c" -d"${s}s" "$url" 2>/dev/null) || return 0
  requests=$(echo "$out" | awk '/requests in/ {print $1}')
  [ -n "$requests" ] && [ "$requests" -gt 0 ] || return 0
  SC_PER_REQ=$(awk -F, -v r="$requests" '$3 ~ /sys_enter_/ && $1 ~ /^[0-9]+$/ {n += $1}
    END {printf "%.2f", n / r}' "$tmp/perf.txt")
  SC_TOP=$(awk -F, -v r="$requests" '$3 ~ /sys_enter_/ && $1 ~ /^[0-9]+$/ && $1 > 0 {
      name = $3; sub(/.*sys_enter_/, "", name); printf "%s %.2f\n", name, $1 / r }' "$tmp/perf.txt" |
    sort -k2 -g -r | awk '$2 >= 0.01 {printf "%s%s=%s", (NR > 1 ? " " : ""), $1, $2}')
}

median() { # values...
  printf "%s\n" "$@" | sort -g | awk '{v[NR] = $1} END {
    if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
hwm_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
