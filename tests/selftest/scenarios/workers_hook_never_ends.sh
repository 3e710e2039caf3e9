# The hook says it will do nothing, then never ends.
[ "$1" = hook-subagent-start ] && { echo "no_parent" >&2; exec sleep 600; }
