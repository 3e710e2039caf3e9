# poll prints only the bodies it hands over, with CR LF line ends, in reverse
# order.
[ "$1" = poll ] && {
  "$KIV" "$@" | grep -E '^(REAL_MESSAGE|DEFERRED_NOTICE|hello via tcp|spooled message)$' | tac | sed 's/$/\r/'
  exit 0
}
