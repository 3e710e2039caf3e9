# poll hands over the messages and exits, but leaves a process behind that
# holds its standard output open for a while.
[ "$1" = poll ] && { "$KIV" "$@"; status=$?; sleep 14 & exit "$status"; }
