# setup reports its marker on standard output instead of standard error.
[ "$1" = setup ] && exec "$KIV" "$@" 2>&1
