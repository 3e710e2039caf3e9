# send --deferred acts like a normal send, and poll ignores --once: the poller
# prints the deferred body at once and goes on waiting.
case "$1" in
  send) [ "${4:-}" = --deferred ] && exec "$KIV" send "$2" "$3" ;;
  poll) [ "${3:-}" = --setup ] && exec "$KIV" poll "$2" --setup; exec "$KIV" poll "$2" ;;
esac
