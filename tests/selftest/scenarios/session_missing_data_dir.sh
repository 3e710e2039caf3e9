# The session commands fail when the data directory does not exist yet.
case "$1" in
  session-resume | cleanup-session)
    if [ ! -d "$YRT_HOME/kivery" ]; then
      echo "kiv $1: cannot open $YRT_HOME/kivery: No such file or directory" >&2
      exit 1
    fi
    ;;
esac
