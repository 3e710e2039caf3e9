# The hook makes the worker beside its parent, in the legacy flat layout.
[ "$1" = hook-subagent-start ] && { mkdir -p "$YRT_HOME/kivery/$KIV_PARENT_ID-w1/inbox"; exit 0; }
