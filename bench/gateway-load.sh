#!/usr/bin/env bash
# The gateway under steady load: 64 keep-alive connections for 30 s through the
# gateway (request log on) to the upstream stand-in. Prints non-2xx answers,
# socket errors and the gateway's RSS after the first second and at the end;
# the aims are no error at all and an RSS at the end within 10 % of the one
# after the first second. Loopback only; never fails a test.
# Usage: bench/gateway-load.sh [seconds] [connections]
#   (scripts/bench gateway-load sets up and builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
conns=${2:-64}
. bench/gateway/common.sh

start_helper upstream upstream
UP_PORT=$HELPER_PORT
start_helper gateway gateway "http://127.0.0.1:$UP_PORT/v1" "$tmp/appdata"
GW_PORT=$HELPER_PORT
GW_PID=$HELPER_PID

idle_kb=$(rss_kb "$GW_PID")
samples="$tmp/rss.txt"
(
  # One RSS sample per second while wrk runs.
  for i in $(seq 1 "$secs"); do
    sleep 1
    echo "$i $(rss_kb "$GW_PID")" >>"$samples"
  done
) &
sampler=$!
run_wrk "http://127.0.0.1:$GW_PORT/chat/completions" "$conns" "$secs" "$GW_PID"
wait "$sampler" 2>/dev/null || true
end_kb=$(rss_kb "$GW_PID")
first_kb=$(awk '$1 == 1 {print $2}' "$samples")
non2xx=$(echo "$WRK_OUT" | awk '/Non-2xx/ {print $NF}')
sock=$(echo "$WRK_OUT" | awk '/Socket errors/ {sub(/^ *Socket errors: */, ""); print}')
log_lines=$(wc -l <"$tmp/appdata/logs/api_log.jsonl" 2>/dev/null || echo 0)

echo "== gateway, $conns connections for $secs s, 1 KiB JSON replies"
echo "requests/s: $WRK_RPS   p50: $WRK_P50 ms   p99: $WRK_P99 ms   cpu per request: $WRK_CPU us"
echo "non-2xx answers: ${non2xx:-0}"
echo "socket errors: ${sock:-none}"
echo "request log lines written: $log_lines"
echo "RSS: idle ${idle_kb} KiB, after 1 s ${first_kb} KiB, at the end ${end_kb} KiB"
awk -v e="$WRK_ERRORS" -v f="$first_kb" -v z="$end_kb" 'BEGIN {
  d = (f > 0) ? (z - f) / f * 100 : 0
  printf "aims: errors %d (aim 0) %s; RSS change after the first second %+.1f %% (aim within 10 %%) %s\n",
    e, (e == 0) ? "met" : "NOT met", d, (d <= 10 && d >= -10) ? "met" : "NOT met"
}'
