# setup prints without end, as fast as it can.
[ "$1" = setup ] && exec yes
