# doctor reports the orphan, removes it (only it) and exits 1.
[ "$1" = doctor ] && {
  echo "orphan worker perches detected: phase25sweep-w2" >&2
  rm -rf "$YRT_HOME/kivery/phase25sweep/nested/phase25sweep-w2"
  exit 1
}
