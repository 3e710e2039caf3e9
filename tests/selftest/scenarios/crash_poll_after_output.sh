# poll hands over its messages as it should, then crashes; every other call
# is the reference tool's.
. "${0%/*}/scenarios/lib/crash.sh"
[ "$1" = poll ] && crash_after_reference "$@"
