# setup prints the marker but keeps its data somewhere other than YRT_HOME.
[ "$1" = setup ] && YRT_HOME="$HOME/elsewhere" exec "$KIV" "$@"
