#!/bin/sh
# The exchange demo: a fresh demo installation, then each exchange part's
# script in turn on it (a voucher sent to a central server on loopback and
# its response merged; packages registered and loaded into a private
# PostgreSQL cluster). Each part prints what it did; the first failure ends
# the run with its exit code.
set -eu
build=${1:-build}
here=$(dirname "$0")
pack="$build/apps/kovapack/kovapack"
[ -x "$pack" ] || pack="$build/apps/kovapack"
demo=$(mktemp -d "${TMPDIR:-/tmp}/kova-exchange.XXXXXX")
"$pack" make-demo "$demo" >/dev/null
echo "== demo installation: $demo/KOVA"
ran=0
for part in "$here"/demo_exchange_*.sh; do
  [ -f "$part" ] || continue
  echo
  echo "== $(basename "$part" .sh | sed 's/^demo_exchange_//')"
  sh "$part" "$build" "$demo"
  ran=$((ran + 1))
done
[ "$ran" -gt 0 ] || { echo "demo-exchange: no exchange part to run" >&2; exit 2; }
