# setup dies of SIGSEGV before doing anything: no perch, no output, no exit
# status. Every other call goes to the reference tool.
if [ "$1" = setup ]; then
  ulimit -c 0  # no core file left behind
  kill -s SEGV $$
fi
