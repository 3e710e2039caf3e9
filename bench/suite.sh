#!/bin/sh
# Prints the suite's and the tool's figures side by side, in one run:
#   - the whole suite's wall time, default threads and --test-threads 1,
#     against its 2.0 s floor (the longest test sleeps 2 s in all);
#   - one kiv call of each kind against starting /bin/true;
#   - a poller's wake time, and the time it needs to hand over 1,000 and
#     10,000 pending messages.
# Usage: bench/suite.sh [BUILD_DIR]   (default: build/dev, built by `make`)
set -eu
cd "$(dirname "$0")/.."
build="${1:-build/dev}"
suite="$build/tests/native_kiv"
kiv="$build/src/kiv"
[ -x "$suite" ] && [ -x "$kiv" ] || { echo "build first: make build" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing: sh scripts/install-deps.sh" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export YRT_HOME="$work/yrt" HOME="$work"
unset KIV_SESSION_ID

mean() { # mean seconds from a hyperfine JSON export, for command $2
  python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results']; print('%.4f' % r[int(sys.argv[2])]['mean'])" "$1" "$2"
}

echo "== whole suite (floor 2.0 s)"
hyperfine -N --warmup 1 --runs 5 --export-json "$work/suite.json" \
  -n "default threads" "$suite" -n "one thread" "$suite --test-threads 1" >/dev/null
for i in 0 1; do
  t=$(mean "$work/suite.json" $i)
  label=$([ $i = 0 ] && echo "default threads " || echo "--test-threads 1")
  python3 -c "import sys; t=float(sys.argv[1]); print(f'{sys.argv[2]}  {t:7.3f} s   {t/2.0:5.2f} x floor')" "$t" "$label"
done

echo "== one kiv call against /bin/true"
"$kiv" setup benchperch 2>/dev/null
"$kiv" setup other 2>/dev/null
printf 'm' >"$work/body"
# Through a shell, whose start-up hyperfine measures and subtracts, so that
# the body can come from a file (an empty message is refused).
hyperfine --warmup 20 --runs 300 --export-json "$work/calls.json" \
  -n "/bin/true" "/bin/true" \
  -n "kiv setup" "$kiv setup benchperch" \
  -n "kiv deliver" "$kiv deliver benchperch other <$work/body" \
  -n "kiv list --verbose" "$kiv list --verbose" \
  -n "kiv session-resume" "$kiv session-resume" \
  -n "kiv doctor" "$kiv doctor" \
  -n "kiv stop" "$kiv stop nosuchid" >/dev/null 2>&1 || true
python3 - "$work/calls.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))['results']
base = results[0]['mean']
for r in results:
    print(f"{r['command']:<20} {r['mean']*1000:7.2f} ms   {r['mean']/base:5.2f} x /bin/true")
PY

echo "== poller"
python3 - "$kiv" <<'PY'
import os, subprocess, sys, time
kiv = sys.argv[1]
def run(*args, data=b""):
    subprocess.run([kiv, *args], input=data, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)

# Wake time: a waiting poller, then a normal send; time to the poller's exit.
run("setup", "waker")
samples = []
for _ in range(20):
    poller = subprocess.Popen([kiv, "poll", "waker", "--once"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.05)
    start = time.monotonic()
    run("send", "waker", "bench", data=b"wake\n")
    poller.wait()
    samples.append(time.monotonic() - start)
samples.sort()
print(f"send -> poller exit    median {samples[len(samples)//2]*1000:6.2f} ms   max {samples[-1]*1000:6.2f} ms")

# Hand-over of N pending messages: the cost should grow linearly.
for n in (1000, 10000):
    perch = f"drain{n}"
    run("setup", perch)
    for i in range(n):
        run("deliver", perch, "bench", data=f"message {i}\n".encode())
    start = time.monotonic()
    subprocess.run([kiv, "poll", perch, "--once"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    took = time.monotonic() - start
    print(f"hand over {n:>6} msgs  {took*1000:8.1f} ms   {took/n*1e6:6.1f} us/msg")
PY
