# The hook leaves entries that look like workers without being worker names.
[ "$1" = hook-subagent-start ] && {
  kivery=$YRT_HOME/kivery
  mkdir -p "$kivery/$KIV_PARENT_ID-w" "$kivery/$KIV_PARENT_ID-wx" "$kivery/$KIV_PARENT_ID/nested/$KIV_PARENT_ID-wx"
  : > "$kivery/$KIV_PARENT_ID/nested/$KIV_PARENT_ID-w1a"
  : > "$kivery/$KIV_PARENT_ID/nested/$KIV_PARENT_ID-x1"
  exit 0
}
