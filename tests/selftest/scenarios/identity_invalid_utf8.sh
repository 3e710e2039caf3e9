# Standard error starts with bytes that are not UTF-8.
printf '\377\376 ' >&2
