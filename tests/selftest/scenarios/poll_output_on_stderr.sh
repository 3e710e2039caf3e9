# poll prints the messages it hands over on standard error instead of
# standard output.
[ "$1" = poll ] && exec "$KIV" "$@" >&2
