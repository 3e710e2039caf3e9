# deliver refuses an unknown target with exit code 2 instead of 1.
if [ "$1" = deliver ]; then
  "$KIV" "$@"
  status=$?
  [ "$status" -eq 1 ] && exit 2
  exit "$status"
fi
