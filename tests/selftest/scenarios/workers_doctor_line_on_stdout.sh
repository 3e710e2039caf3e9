# doctor reports the orphan on standard output instead of standard error.
[ "$1" = doctor ] && { echo "orphan worker perches detected: phase25sweep-w2"; exit 0; }
