# doctor reports the orphan, then removes the live worker as well.
[ "$1" = doctor ] && echo "orphan worker perches detected: phase25sweep-w2" >&2
. "${0%/*}/scenarios/workers_doctor_deletes_live_worker.sh"
