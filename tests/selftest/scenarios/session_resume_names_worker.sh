# session-resume names every perch directory, worker perches included.
if [ "$1" = session-resume ]; then
  for dir in "$YRT_HOME"/kivery/*; do
    [ -d "$dir" ] && echo "resume: ${dir##*/}"
  done
  exit 0
fi
