#!/bin/sh
# Runs every benchmark program and prints its figures.
set -eu
build=${1:-build}
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
