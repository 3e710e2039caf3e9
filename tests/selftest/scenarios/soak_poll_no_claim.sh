# The soak's stand-in tool: poll prints the pending batch and only then
# deletes those files: two pollers of one perch both hand a message over.
SOAK_CLAIM=none
. "${0%/*}/scenarios/lib/soak_tool.sh"
soak_tool "$@"
exit $?
