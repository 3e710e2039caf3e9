# poll hands over the messages as usual but then exits 1.
[ "$1" = poll ] && { "$KIV" "$@"; exit 1; }
