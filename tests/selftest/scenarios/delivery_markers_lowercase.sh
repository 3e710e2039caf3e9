# deliver and reply report their markers in lower case ("sent:recvr").
case "$1" in
  deliver | reply)
    { err=$("$KIV" "$@" 2>&1 >&3 3>&-); status=$?; } 3>&1
    printf '%s\n' "$err" | tr '[:upper:]' '[:lower:]' >&2
    exit "$status" ;;
esac
