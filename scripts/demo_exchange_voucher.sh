#!/bin/sh
# The voucher exchange on the demo installation: a central office
# (kova-central) on loopback with a throwaway certificate and an account for
# the demo unit, the demo's pending voucher 0000000002 sent with
# `kova envio_enlinea`, and what its response left in the installation.
# Arguments: BUILD DEMO_DIR (the installation is DEMO_DIR/KOVA).
set -eu
build=${1:-build}
demo=${2:?usage: demo_exchange_voucher.sh BUILD DEMO_DIR}
inst="$demo/KOVA"
[ -d "$inst/DATA" ] || { echo "demo-exchange voucher: no installation in $inst" >&2; exit 2; }
bin() {
  if [ -x "$build/apps/$1/$1" ]; then echo "$build/apps/$1/$1"; else echo "$build/apps/$1"; fi
}
kova=$(bin kova)
central=$(bin kova-central)
xbase=$(bin xbase)
[ -x "$central" ] || { echo "demo-exchange voucher: $central is not built" >&2; exit 2; }

office=$(mktemp -d "${TMPDIR:-/tmp}/kova-central.XXXXXX")
pid=""
# shellcheck disable=SC2317  # called by the trap
stop() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$office"
}
trap stop EXIT INT TERM

# The unit's account, with a secret of this run only.
secret=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$secret" | "$central" add-user --users "$office/users" --user 000123 --unit 000123 --iterations 20000 >/dev/null
"$central" --listen 127.0.0.1:0 --store "$office/store" --users "$office/users" >"$office/server.out" 2>&1 &
pid=$!
# The port it took is in the line its log starts with.
port=""
i=0
while [ -z "$port" ]; do
  i=$((i + 1))
  if [ "$i" -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
    cat "$office/server.out" >&2
    exit 2
  fi
  sleep 0.1
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\),.*/\1/p' "$office/store/central.log" 2>/dev/null | head -n 1)
done
echo "central office: https://127.0.0.1:$port (store $office/store)"

# The unit's client configuration: the office's address, the account, the
# secret in a file of its own, the office's certificate to trust.
web="$inst/Web"
mkdir -p "$web/Respuestas"
( umask 077 && printf '%s\n' "$secret" >"$web/unit.secret" )
cat >"$web/voucher.conf" <<EOF
server = https://127.0.0.1:$port
user = 000123
unit = 000123
secret_file = unit.secret
ca_file = $office/store/tls/cert.pem
download_folder = Respuestas
connect_timeout_ms = 3000
timeout_ms = 10000
EOF

echo
echo "send of voucher 0000000002:"
status=0
"$kova" --folder "$inst" --yes --on-error ok envio_enlinea 2 --web "$web/voucher.conf" >"$office/send.out" 2>&1 || status=$?
sed 's/^/  /' "$office/send.out"

dump() { "$xbase" dump "$inst/DATA/$1.dbf" --format csv; }
echo
echo "the voucher's rows and their verdicts:"
for t in expediente expediente_fase expediente_secuencia expediente_documento expediente_meta; do
  dump "$t" | awk -F, -v t="$t" 'NR == 1 { for (i = 1; i <= NF; i++) { if ($i == "expediente") e = i; if ($i == "estado_env") s = i; if ($i == "cod_mensa") m = i } next }
    $e == "0000000002" { printf "  %-22s estado_envio %s%s\n", t, $s, m ? "  cod_mensa " $m : "" }'
done
echo
echo "Control_Transmision:"
dump control_transmision | sed 's/^/  /'
echo
echo "receive folder, the response's copy:"
for f in "$inst"/Xml/Receive/FTRTA*; do if [ -e "$f" ]; then echo "  $(basename "$f")"; fi; done
echo
echo "send folder:"
for f in "$inst"/Xml/Send/*; do if [ -e "$f" ]; then echo "  $(basename "$f")"; fi; done
# A send that did not reach the office or was rolled back fails the demo.
exit "$status"
