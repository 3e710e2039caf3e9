# The soak's stand-in tool: session-resume tells a worker perch by its
# record's state alone, so a flat <parent>-w<N> whose record says listener
# is named (the single example of a worker says working).
if [ "$1" = session-resume ]; then
  "$KIV" "$@"
  status=$?
  for record in "${YRT_HOME:?}"/kivery/*/info.json; do
    [ -f "$record" ] && grep -q '"state":"listener"' "$record" && basename "${record%/info.json}"
  done
  exit $status
fi
