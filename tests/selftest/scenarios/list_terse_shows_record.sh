# The default listing dumps each perch's record after its active line.
if [ "$1" = list ] && [ $# -eq 1 ]; then
  for info in "$YRT_HOME"/kivery/*/info.json; do
    [ -f "$info" ] || continue
    id=${info%/info.json}
    printf 'ACTIVE:%s %s\n' "${id##*/}" "$(cat "$info")" >&2
  done
  exit 0
fi
