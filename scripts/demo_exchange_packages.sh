#!/bin/sh
# Package intake on the demo installation: the complete packages of the
# receive folder are registered, loaded into a private PostgreSQL cluster
# (started here in a temporary folder on a free port, stopped at the end),
# and the rows per intake table are counted with psql. Then the mailbox is
# kept in order: received zip archives unpacked, package files filed by
# kind, unit and period, processed registrations purged, files moved by
# the path rules.
# Usage: demo_exchange_packages.sh BUILD DEMO_DIR
set -eu
build=$1
inst=$2/KOVA
kova="$build/apps/kova/kova"
[ -x "$kova" ] || kova="$build/apps/kova"
bin=
for b in /usr/lib/postgresql/*/bin; do
  [ -x "$b/pg_ctl" ] && bin=$b
done
if [ -z "$bin" ]; then
  echo "packages: no PostgreSQL server installed (scripts/setup.sh installs it)" >&2
  exit 2
fi

# Runs a kova routine; exit 3 (done, errors shown and answered OK) is what
# a refused archive or path rule gives, and is not a failure here.
run() {
  rc=0
  "$kova" --folder "$inst" --yes --on-error ok "$@" || rc=$?
  [ "$rc" -eq 0 ] || [ "$rc" -eq 3 ] || { echo "packages: kova $1 failed ($rc)" >&2; exit "$rc"; }
}

echo "-- lee_due_dpe: the complete packages of Xml\\Receive registered"
run lee_due_dpe

pg=$(mktemp -d "${TMPDIR:-/tmp}/kova-pg.XXXXXX")
as_pg() { "$@"; }
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$pg"
  as_pg() { runuser -u postgres -- "$@"; }
fi
up=0
stop() {
  if [ "$up" -eq 1 ]; then
    as_pg "$bin/pg_ctl" -D "$pg/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$pg"
}
trap stop EXIT INT TERM
as_pg "$bin/initdb" -D "$pg/data" -U postgres -A trust -E UTF8 --locale=C --no-sync >/dev/null
for _ in 1 2 3 4 5; do
  port=$((20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000))
  if as_pg "$bin/pg_ctl" -D "$pg/data" -l "$pg/log" -w -t 30 \
      -o "-k $pg -p $port -c listen_addresses='' -c fsync=off" start >/dev/null; then
    up=1
    break
  fi
done
[ "$up" -eq 1 ] || { echo "packages: the private PostgreSQL cluster did not start" >&2; cat "$pg/log" >&2; exit 2; }
db="host=$pg port=$port user=postgres dbname=postgres"
echo
echo "-- central-load into a private PostgreSQL cluster (port $port)"
run central-load --db "$db"
echo
echo "-- rows per intake table (psql)"
psql="$bin/psql"
[ -x "$psql" ] || psql=psql
for t in $("$psql" "$db" -At -c "SELECT tablename FROM pg_tables WHERE tablename LIKE 'zeb\\_%' ORDER BY 1"); do
  echo "$t: $("$psql" "$db" -At -c "SELECT count(*) FROM \"$t\"") rows"
done
stop
up=0
trap - EXIT INT TERM

echo
echo "-- extrae_zip: the zip archives of Receive unpacked (transmission mode 1)"
run extrae_zip gctipo_transmision=1
echo
echo "-- organiza_sede 2: the mailbox filed"
# shellcheck disable=SC1003
run organiza_sede 2 'gcpathmsg=Sat\Msg\'
echo
echo "-- lee_sys_path: files moved by Sys\\sys_path.ovr"
run lee_sys_path
echo
echo "-- the mailbox folders now"
(cd "$inst" && find Receive Send Sat Adjuntos Reports/Recibidos -type f 2>/dev/null | sort)
