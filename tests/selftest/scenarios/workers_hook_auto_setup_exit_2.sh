# The hook declines with the AUTO-SETUP marker after a stray byte, and fails.
[ "$1" = hook-subagent-start ] && { printf '\377AUTO-SETUP: nothing to do\n' >&2; exit 2; }
