# The soak's stand-in tool of another design, as correct as soak_correct:
# bodies kept as text (bytes that are not UTF-8, and NUL, dropped on the way
# in) and a stop that removes the perch with its pending messages. It must
# pass with text bodies.
SOAK_BODIES=text
SOAK_STOP=remove
. "${0%/*}/scenarios/lib/soak_tool.sh"
soak_tool "$@"
exit $?
