# Every call does its work and prints what it should, then the tool crashes.
. "${0%/*}/scenarios/lib/crash.sh"
crash_after_reference "$@"
