# A correct kiv of another design than the reference (tests/selftest/other_kiv):
# text bodies in JSON records, a stop that removes the perch, pollers that
# claim one message at a time. The suite and its soak must pass it.
# A scenario that sources this one after setting other_kiv_fault gives it
# that one fault (OTHER_KIV_FAULT); nothing else sets it.
OTHER_KIV_FAULT="${other_kiv_fault:-}"
export OTHER_KIV_FAULT
other_kiv="${0%/*}/other_kiv/kiv.py"
# The system's interpreter first: a version manager's shim on PATH costs
# a hundred milliseconds a call.
for other_kiv_python in /usr/bin/python3 /usr/local/bin/python3 "$(command -v python3 2>/dev/null)"; do
  [ -n "$other_kiv_python" ] && [ -x "$other_kiv_python" ] && exec "$other_kiv_python" -I "$other_kiv" "$@"
done
echo "other_design: no python3 found to run $other_kiv" >&2
exit 127
