# The default listing is the verbose one: pending count and record included.
[ "$1" = list ] && [ $# -eq 1 ] && exec "$KIV" list --verbose
