# session-resume prints what it should but exits 1.
[ "$1" = session-resume ] && { "$KIV" "$@"; exit 1; }
