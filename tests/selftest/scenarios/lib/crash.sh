# crash_after_reference ARGS...: runs the reference tool with ARGS, so that
# every output and file is right, then dies of SIGSEGV: no exit status at all.
crash_after_reference() {
  "$KIV" "$@"
  ulimit -c 0  # no core file left behind
  kill -s SEGV $$
}
