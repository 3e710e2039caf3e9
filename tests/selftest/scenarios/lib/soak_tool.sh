# A tiny file-based messaging tool for the soak's self-tests: setup, stop,
# deliver, send [--deferred] and poll [--setup] [--once] (every other command
# goes to the reference tool), with one fault
# knob per way such a tool goes wrong under concurrency. With every knob at
# its default it keeps the promise: a body is written to a temporary and
# renamed into the inbox under a unique name, SENT comes after the rename,
# pollers take turns under a lock and remove only what they printed.
#
#   SOAK_CLAIM=none      poll prints the batch unlocked, then deletes it
#   SOAK_WRITE=in_place  deliver streams the body into its final name
#   SOAK_NAME=clock      message names are the wall clock in tenths of a
#                        second: the tick in which this tool, a shell script
#                        a hundred times slower than a compiled one, makes
#                        as many messages as a compiled tool in a millisecond
#   SOAK_SENT=early      deliver prints SENT before it reads the body
#   SOAK_DELETE=relist   poll deletes whatever is in the inbox after printing
#   SOAK_DEFERRED=late   poll hands deferred messages over by itself once
#                        they have waited some 2-3 s, with no normal one
#
# Knobs of another design, as correct as the default:
#   SOAK_BODIES=text     bodies are kept as text: bytes that are not UTF-8
#                        and NUL are dropped on the way in
#   SOAK_STOP=remove     stop removes the perch with its pending messages
soak_tool() {
  perch="${YRT_HOME:?}/kivery/$2"
  case "$1" in
    setup)
      mkdir -p "$perch/inbox" "$perch/incoming" && : >"$perch/ready" && echo "READY:$2" >&2
      return ;;
    stop)
      if [ "$2" = --all ]; then
        rm -f "${YRT_HOME:?}"/kivery/*/ready; echo "STOPPED:all" >&2
        return 0
      fi
      if [ "${SOAK_STOP:-}" = remove ]; then rm -rf "$perch"; else rm -f "$perch/ready"; fi
      echo "STOPPED:$2" >&2
      return 0 ;;
    deliver | send)
      # Without a sender the caller is the reference's to resolve.
      case "${3:-}" in "" | --*) exec "${KIV:?}" "$@" ;; esac
      if [ "$1" = deliver ]; then soak_deliver "$2" "$3" ""; else soak_deliver "$2" "$3" "${4:-}"; fi
      return ;;
    poll) shift; soak_poll "$@"; return ;;
  esac
  # The rest of the interface (the soak's contract probes) is the reference's.
  exec "${KIV:?}" "$@"
}

soak_deliver() {
  [ -d "$perch/inbox" ] || { echo "NO_PERCH:$1" >&2; return 1; }
  [ "${SOAK_SENT:-}" = early ] && echo "SENT:$1" >&2
  suffix=
  [ "$3" = --deferred ] && suffix=.deferred
  if [ "${SOAK_NAME:-}" = clock ]; then
    stamp() { date +%s%1N; }
  else
    stamp() { echo "$(date +%s%N)-$$$suffix"; }
  fi
  body() {
    if [ "${SOAK_BODIES:-}" = text ]; then tr -d '\000' | iconv -c -f UTF-8 -t UTF-8; else cat; fi
  }
  if [ "${SOAK_WRITE:-}" = in_place ]; then
    { printf '== message from %s ==\n' "$2"; body; } >"$perch/inbox/$(stamp)" || return 1
  else
    tmp="$perch/incoming/$$.tmp"
    { printf '== message from %s ==\n' "$2"; body; } >"$tmp" || return 1
    mv -f "$tmp" "$perch/inbox/$(stamp)" || return 1
  fi
  [ "${SOAK_SENT:-}" = early ] || echo "SENT:$1" >&2
}

soak_poll() {
  id=$1; shift
  once=false
  for arg; do
    case "$arg" in
      --setup) mkdir -p "$perch/inbox" "$perch/incoming" ;;
      --once) once=true ;;
    esac
  done
  [ -d "$perch/inbox" ] || { echo "NO_PERCH:$id" >&2; return 1; }
  : >"$perch/ready"
  exec 9>"$perch/.drain.lock"
  while [ -e "$perch/ready" ]; do
    [ "${SOAK_CLAIM:-}" = none ] || flock 9
    batch=$(ls "$perch/inbox" 2>/dev/null)
    # Deferred messages alone wake nobody.
    if ! printf '%s\n' "$batch" | grep -q -v '\.deferred$'; then
      if [ "${SOAK_DEFERRED:-}" = late ] && [ -n "$batch" ] &&
        [ $(( $(date +%s) - $(stat -c %Y "$perch/inbox/$(printf '%s\n' "$batch" | head -n 1)" 2>/dev/null || date +%s) )) -ge 2 ]; then
        :
      else
        batch=
      fi
    fi
    if [ -n "$batch" ]; then
      for name in $batch; do
        [ -f "$perch/inbox/$name" ] || continue
        cat "$perch/inbox/$name" || return 1
        printf '\n'
        [ -z "${SOAK_CLAIM:-}${SOAK_DELETE:-}" ] && rm -f "$perch/inbox/$name"
      done
      case "${SOAK_CLAIM:-}${SOAK_DELETE:-}" in
        none) for name in $batch; do rm -f "$perch/inbox/$name"; done ;;
        relist) rm -f "$perch/inbox/"* ;;
      esac
    fi
    [ "${SOAK_CLAIM:-}" = none ] || flock -u 9
    [ -n "$batch" ] && $once && return 0
    sleep 0.05
  done
  echo "STOPPED:$id" >&2
}
