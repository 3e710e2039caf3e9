# The other design's kiv (other_design.sh) with one fault, for the soak:
# setup (and poll --setup) of a perch whose holder has ended wipes the perch
# and makes it anew: the messages pending in it are lost.
# It passes the 29 tests: only the soak can catch it.
other_kiv_fault=stale_setup_wipes
. "${0%/*}/scenarios/other_design.sh"
