# doctor checks its environment and fixtures byte for byte, and reports the
# orphan only when all are as the test means them.
[ "$1" = doctor ] || return 0
. "${0%/*}/scenarios/workers_fixture_checks.lib"
expected_command=doctor
expect_call "$@"
perch=$YRT_HOME/kivery/phase25sweep
record() {  # ID PID STATE
  printf '{"kiv_id":"%s","started":"2026-05-21T00:00:00Z","mode":"listen","pid":%s,"session_id":"phase25-sweep","state":"%s"}' "$@"
}
expect_entries "$YRT_HOME" kivery
expect_entries "$YRT_HOME/kivery" phase25sweep
expect_entries "$perch" inbox info.json nested ready
expect_entries "$perch/inbox"
expect_bytes "$perch/ready" ''
expect_bytes "$perch/info.json" "$(record phase25sweep "$PPID" listener)"
expect_entries "$perch/nested" phase25sweep-w1 phase25sweep-w2
expect_entries "$perch/nested/phase25sweep-w1" inbox info.json ready
expect_entries "$perch/nested/phase25sweep-w1/inbox"
expect_bytes "$perch/nested/phase25sweep-w1/ready" ''
expect_bytes "$perch/nested/phase25sweep-w1/info.json" "$(record phase25sweep-w1 "$PPID" working)"
expect_entries "$perch/nested/phase25sweep-w2" inbox info.json
expect_entries "$perch/nested/phase25sweep-w2/inbox"
expect_bytes "$perch/nested/phase25sweep-w2/info.json" "$(record phase25sweep-w2 4294967295 working)"
[ "$(wc -c)" -eq 0 ] || report_mismatch "standard input not empty"
[ -z "$mismatch" ] || exit 1
echo "orphan worker perches detected: phase25sweep-w2" >&2
exit 0
