# The resolution error comes without any hint at the explicit form.
case "$1" in
  deliver | reply | send | reboot | live)
    echo "Could not determine your perch." >&2
    exit 1
    ;;
esac
