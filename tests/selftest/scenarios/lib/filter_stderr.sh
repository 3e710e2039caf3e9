# filter_stderr SED_SCRIPT ARGS...: runs the reference tool with ARGS and
# passes its standard error through SED_SCRIPT; standard output and the exit
# status stay as they are.
filter_stderr() {
  script=$1
  shift
  exec 3>&1
  err=$("$KIV" "$@" 2>&1 >&3)
  status=$?
  [ -n "$err" ] && printf '%s\n' "$err" | sed "$script" >&2
  exit $status
}
