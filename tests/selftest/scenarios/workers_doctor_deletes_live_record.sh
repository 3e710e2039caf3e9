# doctor reports the orphan but removes the live worker's record.
[ "$1" = doctor ] && {
  echo "orphan worker perches detected: phase25sweep-w2" >&2
  rm "$YRT_HOME/kivery/phase25sweep/nested/phase25sweep-w1/info.json"
  exit 0
}
