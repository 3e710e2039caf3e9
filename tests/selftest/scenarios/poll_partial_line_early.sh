# poll starts by printing the deferred body without a line feed, then works as
# usual (its first line continues that text).
[ "$1" = poll ] && { printf 'DEFERRED_NOTICE'; exec "$KIV" "$@"; }
