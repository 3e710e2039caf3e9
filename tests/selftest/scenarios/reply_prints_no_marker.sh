# reply reads its body and exits 0 without reporting anything.
[ "$1" = reply ] && { cat >/dev/null; exit 0; }
