# deliver and send report success at once, without reading the body or storing
# anything.
case "$1" in deliver | send) echo "SENT:$2" >&2; exit 0 ;; esac
