# deliver reports success but keeps nothing, so a later reply finds no message.
[ "$1" = deliver ] && { cat >/dev/null; echo "SENT:$2" >&2; exit 0; }
