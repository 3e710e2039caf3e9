# list writes its listing, or the empty-listing hint, to standard output.
[ "$1" = list ] && exec "$KIV" "$@" 2>&1
