# As workers_hook_near_names, after the no-op marker on standard error.
[ "$1" = hook-subagent-start ] && echo "no_parent: skipped" >&2
. "${0%/*}/scenarios/workers_hook_near_names.sh"
