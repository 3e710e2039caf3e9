#!/bin/sh
# Runs the whole suite many times in a row to show it does not flake:
# RUNS times with the default threads, then LOADED_RUNS times with 8 threads
# while two busy loops load both cores. Each series is one `--repeat` run of
# the suite, which counts every test's passes and failures and names the
# flaky ones; the script prints those counts and exits non-zero when any run
# of any test failed.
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
  "$suite" --color never --repeat "$count" "$@" >"$log" 2>&1
  status=$?
  echo "$label:"
  # The tests that failed at least once, then the flaky and failing lists.
  sed -n '/^over [0-9]* runs:$/,$p' "$log" | grep -v ' 0 failed$'
  if [ $status -ne 0 ]; then
    echo "exit status $status; the failures:" >&2
    sed -n '/^failures:/,/^result:/p' "$log" >&2
  fi
  return $status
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
