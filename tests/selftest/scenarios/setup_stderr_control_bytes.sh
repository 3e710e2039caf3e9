# setup prints its marker with a NUL inside it, then a screen clear, a
# carriage return and a byte that is not UTF-8, and exits 0 having made
# the perch.
if [ "$1" = setup ]; then
  "$KIV" "$@" 2>/dev/null
  printf 'READY:\000testid\033[2J\r\377\n' >&2
  exit 0
fi
