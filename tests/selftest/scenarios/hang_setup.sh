# setup never exits, and leaves a forked helper behind as well. Both process
# ids go to $FAULTY_KIV_PIDS so the self-test can check they were ended.
if [ "$1" = setup ]; then
  sleep 1000 </dev/null >/dev/null 2>&1 &
  echo $! >>"$FAULTY_KIV_PIDS"
  echo $$ >>"$FAULTY_KIV_PIDS"
  exec sleep 1000
fi
