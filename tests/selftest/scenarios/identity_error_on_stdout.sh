# Commands that need the caller's perch report on standard output only.
case "$1" in
  deliver | reply | send | reboot | live) exec "$KIV" "$@" 2>&1 ;;
esac
