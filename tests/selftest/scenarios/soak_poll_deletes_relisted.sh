# The soak's stand-in tool: poll prints the batch, then deletes everything in
# the inbox: a message that arrived meanwhile is deleted unseen.
SOAK_DELETE=relist
. "${0%/*}/scenarios/lib/soak_tool.sh"
soak_tool "$@"
exit $?
