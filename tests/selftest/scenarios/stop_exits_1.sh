# stop reports its marker but exits 1.
[ "$1" = stop ] && { "$KIV" "$@"; exit 1; }
