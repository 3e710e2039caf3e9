# The other design's kiv (other_design.sh) with one fault, for the soak:
# Two sub-agents started at once get one worker id: the worker counter is
# read, incremented and written back without a lock, its read and write some
# 0.3 s apart, and the worker perch is made where the counter says, over one
# that is there.
# It passes the 29 tests: only the soak can catch it.
other_kiv_fault=counter_unlocked
. "${0%/*}/scenarios/other_design.sh"
