# poll sets up its perch and then sleeps: no send ever wakes it.
[ "$1" = poll ] && { "$KIV" setup "$2" >/dev/null 2>&1; exec sleep 600; }
