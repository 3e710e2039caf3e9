# setup works but starts a daemon in a session of its own, out of reach of
# the process group the suite kills; its process id goes to $FAULTY_KIV_PIDS,
# and setup returns only once it is there.
if [ "$1" = setup ]; then
  setsid sh -c 'echo $$ >>"$FAULTY_KIV_PIDS"; exec sleep 1000' </dev/null >/dev/null 2>&1 &
  while [ ! -s "$FAULTY_KIV_PIDS" ]; do sleep 0.01; done
fi
