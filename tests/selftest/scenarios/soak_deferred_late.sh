# The soak's stand-in tool: a poller with only deferred messages pending
# hands them over by itself once they have waited 2-3 s: a short watch sees
# it asleep, a long one sees it woken.
SOAK_DEFERRED=late
. "${0%/*}/scenarios/lib/soak_tool.sh"
soak_tool "$@"
exit $?
