# Takes the caller's perch from KIV_SESSION_ID whenever that is set, and
# expects the preparation runs (setup) to have seen the variable.
case "$1" in
  setup)
    [ -n "${KIV_SESSION_ID:-}" ] && : > "$HOME/setup-saw-session"
    ;;
  deliver | reply | send | reboot | live)
    if [ -n "${KIV_SESSION_ID:-}" ]; then
      echo "SENT:as-$KIV_SESSION_ID" >&2
      exit 0
    fi
    if [ -d "$YRT_HOME/kivery" ] && [ ! -e "$HOME/setup-saw-session" ]; then
      echo "Usage: setup ran without KIV_SESSION_ID" >&2
      exit 2
    fi
    ;;
esac
