# The soak's stand-in tool: live commune takes its argument only when it is
# one word; an argument with a space is refused as a usage error.
if [ "$1" = live ] && [ "$2" = commune ] && [ "$#" -eq 3 ] && [ "$3" != "${3#* }" ]; then
  echo "usage: kiv live commune [ID]" >&2
  exit 2
fi
