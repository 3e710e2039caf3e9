# deliver, send and reply report their markers on standard output instead of
# standard error.
case "$1" in deliver | send | reply) exec "$KIV" "$@" 2>&1 ;; esac
