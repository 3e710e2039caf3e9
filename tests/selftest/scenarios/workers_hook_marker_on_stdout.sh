# The hook prints its no-op marker on standard output, where nobody looks.
[ "$1" = hook-subagent-start ] && { echo "no_parent"; exit 0; }
