# live signoff takes its flag for the caller's perch id.
if [ "$1" = live ] && [ "$2" = signoff ] && [ $# -eq 3 ]; then
  echo "NO_PERCH:$3" >&2
  exit 1
fi
