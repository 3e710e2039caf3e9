# Every command succeeds at once and prints nothing.
exit 0
