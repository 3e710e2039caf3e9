# poll takes up its perch, then never looks at its inbox: a delivered body
# stays where the delivery left it.
if [ "$1" = poll ]; then
  "$KIV" setup "$2" 2>/dev/null
  exec sleep 1000
fi
