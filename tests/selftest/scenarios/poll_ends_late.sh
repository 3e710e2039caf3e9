# poll hands over the messages as usual but ends only a second later.
[ "$1" = poll ] && { "$KIV" "$@"; status=$?; sleep 1; exit "$status"; }
