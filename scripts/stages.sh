# Sourced by scripts/test and .ci/run: runs named stages, each with its wall
# time, and prints the table of them at the end, so a slow stage shows at once.

stage_names=()
stage_secs=()
stage_results=()
stage_failed=0
stage_logs=${TARNWICK_LOG_DIR:-$PWD/build-logs}
mkdir -p "$stage_logs"

# stage NAME COMMAND...: runs one stage and records its outcome and time.
stage() {
  local name=$1
  shift
  local t0 rc dt
  echo
  echo "== $name"
  t0=$(date +%s)
  "$@"
  rc=$?
  dt=$(($(date +%s) - t0))
  stage_names+=("$name")
  stage_secs+=("$dt")
  if [ $rc -eq 0 ]; then stage_results+=(ok); else stage_results+=(FAILED); stage_failed=1; fi
  printf '== %s: %s in %dm%02ds\n' "$name" "${stage_results[-1]}" $((dt / 60)) $((dt % 60))
  return $rc
}

# skip NAME WHY: a stage that could not run counts as failed.
skip() {
  stage_names+=("$1")
  stage_secs+=(0)
  stage_results+=("skipped ($2)")
  stage_failed=1
  echo "== $1: skipped ($2)"
}

# quiet LOGNAME COMMAND...: a long output goes to build-logs/; the console gets
# its end, and much more of it when the step failed.
quiet() {
  local log=$stage_logs/$1.log
  shift
  "$@" >"$log" 2>&1
  local rc=$?
  if [ $rc -eq 0 ]; then tail -n 3 "$log"; else tail -n 200 "$log"; fi
  return $rc
}

# stage_table TITLE: the stage times so far.
stage_table() {
  echo
  echo "== $1"
  local i
  for i in "${!stage_names[@]}"; do
    printf '%6dm%02ds  %-10s %s\n' $((stage_secs[i] / 60)) $((stage_secs[i] % 60)) \
      "${stage_results[i]}" "${stage_names[i]}"
  done
}
