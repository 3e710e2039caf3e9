# poll hands over the messages and exits, but leaves a process behind that
# holds its standard output open for two more seconds.
[ "$1" = poll ] && { "$KIV" "$@"; status=$?; sleep 2 & exit "$status"; }
