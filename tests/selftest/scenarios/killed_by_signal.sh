# The tool dies from a signal: no exit code at all.
kill -KILL $$
