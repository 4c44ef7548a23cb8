#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# seeded with the table files under testdata/.
set -eu
build=${1:-build-fuzz}; seconds=${2:-30}
if ! command -v clang++ >/dev/null 2>&1; then echo "fuzz: clang++ not found, skipped"; exit 0; fi
[ -n "$(ls fuzz/*.cpp 2>/dev/null)" ] || { echo "fuzz: no targets"; exit 0; }
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_FUZZ=ON -DKOVA_WITH_QT=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"
for f in "$build"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$build/corpus/$name"; mkdir -p "$corpus"
  seeds="fuzz/seeds/${name#fuzz_}"
  [ -d "$seeds" ] || seeds=""
  log="$build/$name.log"
  echo "fuzz: $name for ${seconds}s (log: $log)"
  # shellcheck disable=SC2086
  if ! "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "$corpus" $seeds >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $name found a failure" >&2
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$log" || true
done
