# setup does its work but exits 1.
[ "$1" = setup ] && { "$KIV" "$@"; exit 1; }
