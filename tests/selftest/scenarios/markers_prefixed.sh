# Every marker stands in the middle of a longer line.
printf 'kiv note: ' >&2
