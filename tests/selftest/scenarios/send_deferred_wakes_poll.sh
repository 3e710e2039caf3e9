# send --deferred acts like a normal send: it wakes the waiting poller.
[ "$1" = send ] && [ "${4:-}" = --deferred ] && exec "$KIV" send "$2" "$3"
