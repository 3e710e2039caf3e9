# The verbose listing counts one message too many in an empty inbox.
. "${0%/*}/scenarios/lib/filter_stderr.sh"
[ "$1" = list ] && filter_stderr 's/pending=0/pending=1/g' "$@"
