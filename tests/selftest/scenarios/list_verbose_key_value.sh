# The verbose listing shows the record as key=value pairs, without JSON quotes
# around the keys.
. "${0%/*}/scenarios/lib/filter_stderr.sh"
[ "$1" = list ] && filter_stderr 's/"\([a-z_]*\)":/\1=/g' "$@"
