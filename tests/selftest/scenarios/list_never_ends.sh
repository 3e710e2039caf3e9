# list never ends and prints nothing: the suite's bound for a call ends it.
[ "$1" = list ] && exec sleep 1000
