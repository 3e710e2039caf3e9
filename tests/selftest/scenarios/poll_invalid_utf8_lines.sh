# Every line poll prints begins with a byte that is not UTF-8 and ends in CR LF.
[ "$1" = poll ] && { "$KIV" "$@" | LC_ALL=C sed 's/^/\xff/; s/$/\r/'; exit 0; }
