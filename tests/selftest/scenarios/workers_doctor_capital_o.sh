# doctor reports the orphan with a capital O.
[ "$1" = doctor ] && { echo "Orphan worker perches detected: phase25sweep-w2" >&2; exit 0; }
