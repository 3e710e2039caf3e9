# live commune fails with an error of its own and an unusual exit status.
if [ "$1" = live ] && [ "$2" = commune ]; then
  echo "kiv live commune: the Psyche is not answering" >&2
  exit 3
fi
