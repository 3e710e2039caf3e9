# Prints the expected markers at once and exits without reading its input.
case "$1" in
  setup) mkdir -p "$YRT_HOME/kivery/$2/inbox" && : > "$YRT_HOME/kivery/$2/ready"; echo "READY:$2" >&2; exit 0 ;;
  stop) echo "STOPPED:$2" | sed 's/--all/all/' >&2; exit 0 ;;
esac
