#!/bin/sh
# Runs every benchmark program, prints its figures, then every goal line of
# the run together.
set -eu
build=${1:-build}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" | tee -a "$out"
done
echo "== goals ($(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m))"
grep '^goal ' "$out" || true
