# The other design's kiv (other_design.sh) with one fault, for the soak:
# A poller whose standard output reader has closed its end keeps taking
# messages, ignores the failed write and removes them: they are lost.
# It passes the 29 tests: only the soak can catch it.
other_kiv_fault=drain_into_closed_pipe
. "${0%/*}/scenarios/other_design.sh"
