# The hook makes the worker as a plain file in the nested layout, number padded.
[ "$1" = hook-subagent-start ] && {
  mkdir -p "$YRT_HOME/kivery/$KIV_PARENT_ID/nested" && : > "$YRT_HOME/kivery/$KIV_PARENT_ID/nested/$KIV_PARENT_ID-w007"
  exit 0
}
