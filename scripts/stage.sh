#!/bin/sh
# Runs one stage of `make test` and prints how long it took, so a slow stage
# shows in the log of every run. Usage: stage.sh NAME COMMAND [ARGS...]
set -u
name=$1; shift
start=$(date +%s)
"$@"
rc=$?
end=$(date +%s)
echo "stage: $name took $((end - start)) s$( [ $rc -eq 0 ] || echo " and failed ($rc)")"
exit $rc
