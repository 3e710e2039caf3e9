# The other design's kiv (other_design.sh) with one fault, for the soak:
# reply checks the replying perch's own last sender, but routes the reply
# through one last-sender record shared by all perches: it reaches whoever
# last wrote to any perch.
# It passes the 29 tests: only the soak can catch it.
other_kiv_fault=reply_shared_last_sender
. "${0%/*}/scenarios/other_design.sh"
