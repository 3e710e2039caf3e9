#!/bin/sh
# Runs the whole suite many times in a row to show it does not flake:
# RUNS times with the default threads, then LOADED_RUNS times with 8 threads
# while two busy loops load both cores. Prints the counts; exits non-zero
# when any run failed.
# Usage: scripts/flake.sh [BUILD_DIR]   (env: RUNS=50 LOADED_RUNS=20)
set -u
cd "$(dirname "$0")/.."
suite="${1:-build/dev}/tests/native_kiv"
[ -x "$suite" ] || { echo "build first: make build" >&2; exit 1; }
runs="${RUNS:-50}"
loaded_runs="${LOADED_RUNS:-20}"
log=$(mktemp)
trap 'rm -f "$log"; [ -n "${load:-}" ] && kill $load 2>/dev/null' EXIT

series() { # series COUNT LABEL ARGS...
  count=$1 label=$2
  shift 2
  passed=0
  i=0
  while [ $i -lt "$count" ]; do
    i=$((i + 1))
    if "$suite" "$@" >"$log" 2>&1; then
      passed=$((passed + 1))
    else
      echo "run $i ($label) failed:" >&2
      sed -n '/^failures:/,$p' "$log" >&2
    fi
  done
  echo "$label: $passed of $count runs passed"
  [ $passed -eq "$count" ]
}

status=0
series "$runs" "default threads" || status=1
load=""
for _ in 1 2; do
  sh -c 'while :; do :; done' &
  load="$load $!"
done
series "$loaded_runs" "8 threads, both cores loaded" --test-threads 8 || status=1
exit $status
