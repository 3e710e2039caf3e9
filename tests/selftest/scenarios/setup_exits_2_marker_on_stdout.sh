# setup prints its marker on standard output, a complaint on standard error,
# and exits 2.
if [ "$1" = setup ]; then
  echo "READY:$2"
  echo "setup: cannot take up the perch" >&2
  exit 2
fi
