# The hook refuses with the resolution error, whose capital C is no no-op
# marker, and a byte that is not UTF-8.
[ "$1" = hook-subagent-start ] && { printf 'Could not determine your perch \377\n' >&2; exit 1; }
