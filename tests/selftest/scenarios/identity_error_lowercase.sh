# The resolution error starts with a lower-case letter.
. "${0%/*}/scenarios/lib/filter_stderr.sh"
case "$1" in
  deliver | reply | send | reboot | live) filter_stderr 's/Could not determine/could not determine/' "$@" ;;
esac
