# The live commands add a usage line with a lower-case header.
if [ "$1" = live ]; then
  "$KIV" "$@"
  status=$?
  echo "usage: kiv live <commune|psyche-download|signoff> [ARGS]..." >&2
  exit $status
fi
