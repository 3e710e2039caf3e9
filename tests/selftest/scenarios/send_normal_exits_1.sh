# A normal send delivers its message but exits 1.
[ "$1" = send ] && [ -z "${4:-}" ] && { "$KIV" "$@"; exit 1; }
