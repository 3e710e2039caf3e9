# Every command fails at once, like /bin/false.
exit 1
