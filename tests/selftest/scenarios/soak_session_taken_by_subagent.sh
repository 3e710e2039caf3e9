# The other design's kiv (other_design.sh) with one fault, for the soak:
# Every perch set up with KIV_SESSION_ID set, a worker's or a Psyche's too,
# points the session record at itself: the parent's calls that leave out
# their id are then signed by a sub-agent.
# It passes the 29 tests: only the soak can catch it.
other_kiv_fault=session_taken_by_subagent
. "${0%/*}/scenarios/other_design.sh"
