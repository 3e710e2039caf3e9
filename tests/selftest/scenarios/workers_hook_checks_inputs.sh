# The hook checks its event, environment and fixtures byte for byte, and
# makes a nested worker only when all are as the test means them.
[ "$1" = hook-subagent-start ] || return 0
. "${0%/*}/scenarios/workers_fixture_checks.lib"
expected_command=hook-subagent-start
expect_call "$@"
[ "$KIV_PARENT_ID" = phase25nw ] || report_mismatch "KIV_PARENT_ID '$KIV_PARENT_ID'"
perch=$YRT_HOME/kivery/phase25nw
expect_entries "$HOME" .claude .yrt
expect_entries "$YRT_HOME" kivery sessions
expect_entries "$YRT_HOME/kivery" phase25nw
expect_entries "$perch" .working-counter inbox info.json ready
expect_entries "$perch/inbox"
expect_bytes "$perch/ready" ''
# The suite started this script itself, so its process id is our parent's.
expect_bytes "$perch/info.json" '{"kiv_id":"phase25nw","started":"2026-05-21T00:00:00Z","mode":"listen","pid":'"$PPID"',"session_id":"phase25-test-session","state":"listener"}'
expect_bytes "$perch/.working-counter" 0
expect_entries "$YRT_HOME/sessions" phase25-test-session.json
expect_bytes "$YRT_HOME/sessions/phase25-test-session.json" '{"kiv_id":"phase25nw"}'
event=$(cat; echo .)
event=${event%.}
[ "$event" = '{"session_id":"phase25-test-session","cwd":".","hook_event_name":"SubagentStart","agent_id":"claude-agent"}' ] ||
  report_mismatch "event '$event'"
[ -z "$mismatch" ] || exit 1
mkdir -p "$perch/nested/phase25nw-w1/inbox"
exit 0
