# The live commands print a usage text on standard output, where no test looks.
[ "$1" = live ] && echo "Usage: kiv live <commune|psyche-download|signoff> [ARGS]..."
