# The soak's stand-in tool: deliver streams standard input into the message's
# final name: a poller takes a half-written message, a killed sender leaves a
# torn one.
SOAK_WRITE=in_place
. "${0%/*}/scenarios/lib/soak_tool.sh"
soak_tool "$@"
exit $?
