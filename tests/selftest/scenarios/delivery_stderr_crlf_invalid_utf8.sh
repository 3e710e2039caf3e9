# deliver's and reply's standard error has CR LF line ends and begins with
# bytes that are not UTF-8.
case "$1" in
  deliver | reply)
    { err=$("$KIV" "$@" 2>&1 >&3 3>&-); status=$?; } 3>&1
    printf '\377\376 ' >&2
    printf '%s\n' "$err" | sed 's/$/\r/' >&2
    exit "$status" ;;
esac
