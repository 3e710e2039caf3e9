# session-resume names the perches on standard error instead of standard output.
[ "$1" = session-resume ] && exec "$KIV" "$@" >&2
