# The soak's stand-in tool: messages are named by the wall clock, so two made
# within one tick get one name and one replaces the other.
SOAK_NAME=clock
. "${0%/*}/scenarios/lib/soak_tool.sh"
soak_tool "$@"
exit $?
