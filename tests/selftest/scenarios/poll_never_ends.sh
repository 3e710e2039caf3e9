# poll ignores --once: it hands over what arrives and goes on waiting.
[ "$1" = poll ] && { [ "${3:-}" = --setup ] && exec "$KIV" poll "$2" --setup; exec "$KIV" poll "$2"; }
