# send --deferred reports success but keeps nothing, and poll prints only the
# bodies it hands over, with CR LF line ends.
case "$1" in
  send) [ "${4:-}" = --deferred ] && { cat >/dev/null; echo "SENT:$2" >&2; exit 0; } ;;
  poll)
    "$KIV" "$@" | grep -E '^(REAL_MESSAGE|DEFERRED_NOTICE|hello via tcp|spooled message)$' | sed 's/$/\r/'
    exit 0 ;;
esac
