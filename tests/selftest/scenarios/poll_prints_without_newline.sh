# poll takes up the perch, then writes 512 MiB of one line without end, as
# fast as it can, and waits.
[ "$1" = poll ] && {
  "$KIV" setup "$2" </dev/null >/dev/null 2>&1
  dd if=/dev/zero bs=65536 count=8192 2>/dev/null
  exec sleep 60
}
