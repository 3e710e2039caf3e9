# The soak's stand-in tool: keeps every promise the soak judges: it must pass.
. "${0%/*}/scenarios/lib/soak_tool.sh"
soak_tool "$@"
exit $?
