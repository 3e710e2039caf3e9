# The soak's stand-in tool: deliver prints SENT as soon as it knows the
# target, then reads the body: a sender killed in between has reported SENT for
# nothing.
SOAK_SENT=early
. "${0%/*}/scenarios/lib/soak_tool.sh"
soak_tool "$@"
exit $?
