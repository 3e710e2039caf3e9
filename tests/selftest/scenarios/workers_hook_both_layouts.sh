# The hook makes the worker in the nested layout and again in the flat one.
[ "$1" = hook-subagent-start ] && {
  mkdir -p "$YRT_HOME/kivery/$KIV_PARENT_ID/nested/$KIV_PARENT_ID-w1/inbox" "$YRT_HOME/kivery/$KIV_PARENT_ID-w1/inbox"
  exit 0
}
