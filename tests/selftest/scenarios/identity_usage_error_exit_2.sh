# The argument parser rejects every call that lacks an id: usage text, exit 2.
case "$1" in
  deliver | reply | send | reboot | live)
    printf 'Usage: kiv %s [ARGS]...\n' "$1" >&2
    exit 2
    ;;
esac
