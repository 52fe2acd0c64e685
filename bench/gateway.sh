#!/usr/bin/env bash
# What the local gateway costs next to nginx doing the same job (proxy_pass,
# buffering on, an added Authorization header, access log on, one worker per
# core), both in front of the same upstream stand-in, in the same run:
#   - wrk with 1 KiB JSON replies at 32 and at 256 connections: requests per
#     second, p50 and p99, the p50 added over the direct upstream, and the CPU
#     each proxy spends per request;
#   - 64 requests held 2 s by the upstream, all at once;
#   - 1 MiB and 20 MiB request bodies echoed back, with the gateway's peak RSS.
#   - the system calls each proxy makes per request (perf's syscall
#     tracepoints over one wrk run at each connection count).
# Every figure is the median of several rounds taken in turn (the machine is
# shared, so single runs are noisy). Ratios and the aims come last, with the
# load of the machine. Loopback only; prints figures, never fails a test.
# Run it as `taskset -c 2-7 scripts/bench gateway` to keep it off other cores.
# With GATEWAY_BASELINE_BUILD naming another build tree (the state before a
# change, say), that tree's gateway runs in the same rounds as "baseline" and
# its wrk figures are compared with this tree's at the end.
# Usage: bench/gateway.sh [seconds per wrk run] [rounds]
#   (scripts/bench gateway sets up and builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-6}
rounds=${2:-3}
. bench/gateway/common.sh

start_helper upstream upstream
UP_PORT=$HELPER_PORT
UP_PID=$HELPER_PID
start_helper gateway gateway "http://127.0.0.1:$UP_PORT/v1" "$tmp/appdata"
GW_PORT=$HELPER_PORT
GW_PID=$HELPER_PID
start_nginx "$UP_PORT"

declare -A url=(
  [direct]="http://127.0.0.1:$UP_PORT/v1/chat/completions"
  [nginx]="http://127.0.0.1:$NX_PORT/chat/completions"
  [gateway]="http://127.0.0.1:$GW_PORT/chat/completions"
)
declare -A who=([direct]="$UP_PID" [nginx]="$NX_PIDS" [gateway]="$GW_PID")
declare -A fig
targets="direct nginx gateway"
proxies="nginx gateway"
if [ -n "${GATEWAY_BASELINE_BUILD:-}" ]; then
  HELPER_EXE=$GATEWAY_BASELINE_BUILD/bench/gateway/bench_gateway \
    start_helper baseline gateway "http://127.0.0.1:$UP_PORT/v1" "$tmp/appdata-baseline"
  url[baseline]="http://127.0.0.1:$HELPER_PORT/chat/completions"
  who[baseline]=$HELPER_PID
  targets+=" baseline"
  proxies+=" baseline"
fi

for c in 32 256; do
  echo "== wrk, $c connections, ${secs} s per run, $rounds rounds, 1 KiB JSON replies (ms)"
  printf "%-8s %-7s %12s %9s %9s %12s  %s\n" round target "req/s" p50 p99 "cpu_us/req" errors
  for t in $targets; do "$WRK" -t2 -c"$c" -d2s "${url[$t]}" >/dev/null 2>&1 || true; done
  declare -A rps=() p50=() p99=() cpu=()
  for r in $(seq 1 "$rounds"); do
    for t in $targets; do
      # shellcheck disable=SC2086
      run_wrk "${url[$t]}" "$c" "$secs" ${who[$t]}
      printf "%-8s %-7s %12s %9s %9s %12s  %s\n" "$r" "$t" "$WRK_RPS" "$WRK_P50" "$WRK_P99" "$WRK_CPU" "$WRK_ERRORS"
      rps[$t]+="$WRK_RPS "
      p50[$t]+="$WRK_P50 "
      p99[$t]+="$WRK_P99 "
      cpu[$t]+="$WRK_CPU "
    done
  done
  for t in $targets; do
    # shellcheck disable=SC2086
    {
      fig[rps_${t}_$c]=$(median ${rps[$t]})
      fig[p50_${t}_$c]=$(median ${p50[$t]})
      fig[p99_${t}_$c]=$(median ${p99[$t]})
      fig[cpu_${t}_$c]=$(median ${cpu[$t]})
    }
  done
  unset rps p50 p99 cpu
done
echo
echo "== system calls per request (one ${secs} s wrk run each, counted with perf)"
for c in 32 256; do
  for t in $proxies; do
    # shellcheck disable=SC2086
    syscalls_per_request "${url[$t]}" "$c" "$secs" ${who[$t]}
    fig[sc_${t}_$c]=$SC_PER_REQ
    printf "%-8s %4s conns: %6s per request  (%s)\n" "$t" "$c" "$SC_PER_REQ" "$SC_TOP"
  done
done
log_lines=$(wc -l <"$tmp/appdata/logs/api_log.jsonl" 2>/dev/null || echo 0)
echo "gateway request log lines written: $log_lines"
stop_helper "$GW_PID"
echo "what the gateway refused or ended over these runs (its own counters): $(sed -n 's/^counters: //p' "$tmp/gateway.err")"
start_helper gateway gateway "http://127.0.0.1:$UP_PORT/v1" "$tmp/appdata"
GW_PORT=$HELPER_PORT
GW_PID=$HELPER_PID

echo
echo "== 64 requests at once, each held 2 s by the upstream ($rounds rounds)"
hold_g=() hold_n=()
for r in $(seq 1 "$rounds"); do
  read -r gms gok < <("$exe" concurrent "$GW_PORT" 64 /hold)
  read -r nms nok < <("$exe" concurrent "$NX_PORT" 64 /hold)
  echo "round $r: gateway ${gms} ms (${gok} answered 200), nginx ${nms} ms (${nok} answered 200)"
  hold_g+=("$gms")
  hold_n+=("$nms")
done
fig[hold_gateway]=$(median "${hold_g[@]}")
fig[hold_nginx]=$(median "${hold_n[@]}")

echo
echo "== request bodies echoed back (POST), fresh gateway per size, $rounds rounds (ms)"
printf "%-8s %10s %10s %10s %14s %14s\n" size direct gateway nginx "peak_rss_KiB" "idle_rss_KiB"
for size in 1048576 20971520; do
  label=$((size / 1048576))MiB
  start_helper "gw$size" gateway "http://127.0.0.1:$UP_PORT/v1" "$tmp/appdata-$size"
  port=$HELPER_PORT
  pid=$HELPER_PID
  idle_kb=$(hwm_kb "$pid")
  d=() g=() n=() bad=""
  for r in $(seq 1 "$rounds"); do
    read -r d_ms _ _ < <("$exe" body "$UP_PORT" "$size")
    read -r g_ms g_status g_got < <("$exe" body "$port" "$size")
    read -r n_ms _ _ < <("$exe" body "$NX_PORT" "$size")
    d+=("$d_ms")
    g+=("$g_ms")
    n+=("$n_ms")
    if [ "$g_status" != 200 ] || [ "$g_got" != "$size" ]; then bad=" (gateway answered $g_status with $g_got bytes)"; fi
  done
  peak_kb=$(hwm_kb "$pid")
  stop_helper "$pid"
  fig[body_direct_$label]=$(median "${d[@]}")
  fig[body_gateway_$label]=$(median "${g[@]}")
  fig[body_nginx_$label]=$(median "${n[@]}")
  fig[peak_$label]=$peak_kb
  fig[idle_$label]=$idle_kb
  printf "%-8s %10s %10s %10s %14s %14s%s\n" "$label" "${fig[body_direct_$label]}" \
    "${fig[body_gateway_$label]}" "${fig[body_nginx_$label]}" "$peak_kb" "$idle_kb" "$bad"
done

echo
echo "== gateway against nginx (medians of $rounds interleaved rounds; the machine is shared, so repeat before trusting one run)"
echo "load: $(uptime | sed 's/.*load average/load average/')"
printf "%-34s %12s %12s %9s %10s %5s\n" figure gateway nginx ratio aim met
row() { # label gateway nginx op limit   (ratio = gateway / nginx)
  awk -v l="$1" -v g="$2" -v n="$3" -v op="$4" -v lim="$5" 'BEGIN {
    r = (n > 0) ? g / n : 0
    if (op == "") { printf "%-34s %12s %12s %8.2fx %10s %5s\n", l, g, n, r, "-", "-"; exit }
    met = (op == ">=") ? (r >= lim) : (r <= lim)
    printf "%-34s %12s %12s %8.2fx %7s%.2fx %5s\n", l, g, n, r, op, lim, met ? "yes" : "NO"
  }'
}
for c in 32 256; do
  row "req/s, $c conns" "${fig[rps_gateway_$c]}" "${fig[rps_nginx_$c]}" ">=" 1.00
  ga=$(awk -v a="${fig[p50_gateway_$c]}" -v d="${fig[p50_direct_$c]}" 'BEGIN {printf "%.3f", a - d}')
  na=$(awk -v a="${fig[p50_nginx_$c]}" -v d="${fig[p50_direct_$c]}" 'BEGIN {printf "%.3f", a - d}')
  row "p50 added over direct (ms), $c" "$ga" "$na" "<=" 1.50
  row "p99 (ms), $c conns" "${fig[p99_gateway_$c]}" "${fig[p99_nginx_$c]}" "<=" 1.00
  row "cpu us per request, $c conns" "${fig[cpu_gateway_$c]}" "${fig[cpu_nginx_$c]}" "" ""
  row "system calls per request, $c" "${fig[sc_gateway_$c]}" "${fig[sc_nginx_$c]}" "" ""
done
row "64 held 2 s, total (ms)" "${fig[hold_gateway]}" "${fig[hold_nginx]}" "<=" 1.05
for label in 1MiB 20MiB; do
  row "$label body both ways (ms)" "${fig[body_gateway_$label]}" "${fig[body_nginx_$label]}" "<=" 1.20
done
awk -v p="${fig[peak_20MiB]}" -v i="${fig[idle_20MiB]}" 'BEGIN {
  above = (p - i) / 1024
  printf "%-34s %12.1f %12s %9s %10s %5s\n", "20MiB peak RSS above idle (MiB)", above, "-", \
    sprintf("%.2fx", above / 20), "<=3.00x", (above <= 60) ? "yes" : "NO"
}'
echo "(cpu us per request is not an aim; it shows where a gap in req/s comes from when the machine is busy)"
if [ -n "${GATEWAY_BASELINE_BUILD:-}" ]; then
  echo
  echo "== this tree's gateway against the baseline build's ($GATEWAY_BASELINE_BUILD), same rounds"
  printf "%-34s %12s %12s %9s\n" figure gateway baseline ratio
  for c in 32 256; do
    for f in "rps:req/s" "p50:p50 (ms)" "p99:p99 (ms)" "cpu:cpu us per request" "sc:system calls per request"; do
      key=${f%%:*}
      awk -v l="${f#*:}, $c conns" -v g="${fig[${key}_gateway_$c]}" -v b="${fig[${key}_baseline_$c]}" \
        'BEGIN { printf "%-34s %12s %12s %8.2fx\n", l, g, b, (b > 0) ? g / b : 0 }'
    done
  done
fi
