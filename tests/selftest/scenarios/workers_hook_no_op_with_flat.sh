# The hook says it could not make a worker, yet leaves one in the flat layout.
[ "$1" = hook-subagent-start ] && {
  echo "hook-subagent-start: could not reserve a worker number" >&2
  mkdir -p "$YRT_HOME/kivery/$KIV_PARENT_ID-w3"
  exit 0
}
