# setup works but forks a daemon that would outlive it; its process id goes
# to $FAULTY_KIV_PIDS.
if [ "$1" = setup ]; then
  sleep 1000 </dev/null >/dev/null 2>&1 &
  echo $! >>"$FAULTY_KIV_PIDS"
fi
