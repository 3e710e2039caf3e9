#!/usr/bin/env bash
# Prints, side by side, what a message costs with the reference kiv:
#   1. the wall time of one `kiv deliver` against starting /bin/true;
#   2. the time from a normal `kiv send` to the exit of a `kiv poll --once`
#      that was waiting for it (and from the send's own exit to the poller's).
#
# bench/messaging.sh [path/to/kiv] [wake rounds]
# The data directory is a fresh directory under ${TMPDIR:-/tmp}; set
# TMPDIR=/dev/shm to leave the disk's fsync out of the figures.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
kiv=${1:-$root/build/dev/src/kiv}
rounds=${2:-20}
[[ -x $kiv ]] || { echo "no kiv executable at $kiv (build it, or pass its path)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing (Debian package: hyperfine)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export YRT_HOME=$work/.yrt
unset KIV_SESSION_ID
"$kiv" setup bench 2>/dev/null

# 1. Start-up and delivery against the cheapest possible process. Through a
# shell, whose start-up hyperfine measures and subtracts, so that the body can
# come from a file: an empty message is refused.
printf 'm' >"$work/body"
hyperfine --warmup 10 --runs 100 --export-json "$work/start.json" \
  /bin/true "$kiv deliver bench sender <$work/body" >/dev/null 2>&1

# 2. Send-to-exit: the poller waits on inotify before each send.
# Microseconds from $EPOCHREALTIME (bash 5): no process is started to read the clock.
wake_us=() send_us=()
for ((i = 0; i < rounds; i++)); do
  "$kiv" poll wake --setup --once >/dev/null 2>&1 &
  poller=$!
  until [[ -e $YRT_HOME/kivery/wake/ready ]]; do sleep 0.01; done
  sleep 0.2  # let the poller reach its wait
  t0=${EPOCHREALTIME/[.,]/}
  "$kiv" send wake bench <<<ping 2>/dev/null
  t1=${EPOCHREALTIME/[.,]/}
  wait "$poller"
  t2=${EPOCHREALTIME/[.,]/}
  wake_us+=("$((t2 - t0))")
  send_us+=("$((t2 - t1))")
done

python3 - "$work/start.json" "${wake_us[*]}" "${send_us[*]}" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
true, deliver = (r for r in results)
wake = [int(v) / 1000 for v in sys.argv[2].split()]
after = [int(v) / 1000 for v in sys.argv[3].split()]
ms = lambda s: s * 1000
print(f"{'':34} {'mean ms':>9} {'median ms':>10} {'min ms':>8} {'runs':>5}")
for name, r in (("/bin/true", true), ("kiv deliver", deliver)):
    print(f"{name:34} {ms(r['mean']):9.2f} {ms(r['median']):10.2f} {ms(r['min']):8.2f} {len(r['times']):5}")
for name, v in (("send start -> poller exit", wake), ("send exit -> poller exit", after)):
    print(f"{name:34} {statistics.mean(v):9.2f} {statistics.median(v):10.2f} {min(v):8.2f} {len(v):5}")
PY
