# list ends with a newline on standard output, whatever it lists.
[ "$1" = list ] && { "$KIV" "$@"; status=$?; echo; exit $status; }
