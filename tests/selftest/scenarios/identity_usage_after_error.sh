# After its own answer the tool adds a usage line, keeping its exit status.
case "$1" in
  deliver | reply | send | reboot | live)
    "$KIV" "$@"
    status=$?
    printf 'Usage: kiv %s [ARGS]...\n' "$1" >&2
    exit $status
    ;;
esac
