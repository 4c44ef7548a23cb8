#!/bin/sh
# Makes a fresh demo installation in a temporary folder, builds a wizard that
# carries the demo payload, runs it unattended with a backup, and says where
# the backup and the placed files are.
set -eu
build=${1:-build}
pack="$build/apps/kovapack/kovapack"
[ -x "$pack" ] || pack="$build/apps/kovapack"
wizard="$build/apps/kovainstall"
[ -f "$wizard" ] || wizard="$build/apps/kovainstall/kovainstall"
for p in "$pack" "$wizard"; do
  [ -x "$p" ] || { echo "demo: $p is not built" >&2; exit 2; }
done

demo=$(mktemp -d "${TMPDIR:-/tmp}/kova-demo.XXXXXX")
"$pack" make-demo "$demo"
"$pack" build "$wizard" "$demo/payload/manifest.txt" "$demo/kovainstall-demo"
chmod +x "$demo/kovainstall-demo"

echo
echo "== running the wizard unattended on $demo/KOVA"
status=0
# The built-in accounts' initial passwords are settings, never part of the program.
printf 'admin_password = demo-admin\nprocess_password = demo-process\n' > "$demo/settings.txt"
"$demo/kovainstall-demo" --console --yes --folder "$demo/KOVA" --backup-to "$demo/backups" \
  --system-dir "$demo/system" --log "$demo/wizard.log" --settings "$demo/settings.txt" --on-error ok || status=$?

echo
echo "== result (exit code $status: 0 finished, 1 ended by Salir or Cancel, 2 failed, 3 finished after errors)"
echo "installation:      $demo/KOVA"
for b in "$demo"/backups/BACKUP_*; do
  [ -d "$b" ] && echo "backup:            $b" && (cd "$b" && find . -type f | sort | sed 's/^/                     /')
done
echo "system directory:  $demo/system: $(ls "$demo/system" 2>/dev/null | tr '\n' ' ')"
echo "placed files (copies of what was unpacked into Temp):"
temp=$(ls -d "$demo"/KOVA/[Tt]emp)
(cd "$demo/KOVA" && find . -type f ! -path './Temp/*' ! -path './temp/*' | sort) | while read -r f; do
  if ls "$temp" | grep -qixF "$(basename "$f")"; then echo "                     $f"; fi
done
echo "Temp after Finalizar: $(ls -A "$demo/KOVA/Temp" | tr '\n' ' ')(empty when nothing was held)"
echo "log:               $demo/wizard.log"
echo
echo "== what each post-install process changed in the tables"
grep -o 'status: Cambios de .*' "$demo/wizard.log" | sed 's/^status: /  /'
for r in "$demo"/backups/BACKUP_*/verificacion.txt; do
  [ -f "$r" ] && { echo; echo "== verification report ($r)"; cat "$r"; }
done
[ "$status" -eq 0 ] || exit "$status"

kova="$build/apps/kova"
[ -f "$kova" ] || kova="$build/apps/kova/kova"
xbase="$build/apps/xbase"
[ -f "$xbase" ] || xbase="$build/apps/xbase/xbase"
echo
echo "== unit settings placed in SYS (kova lee_sys 34), the first globals they set"
"$kova" --folder "$demo/KOVA" --yes lee_sys 34 | head -n 6
echo
echo "== what the master-data load of the process screen left (files become .XMQ once loaded)"
echo "receive folder:    $(ls "$demo/KOVA/Xml/Receive" | tr '\n' ' ')"
for t in Control_Transmision Pais Banco Pp_Meta Pp_Formulacion_Gastos Menus Users_Menu; do
  echo "-- $t"
  "$xbase" dump "$(find "$demo/KOVA" -maxdepth 2 -ipath "*/data/$t.dbf" | head -n 1)"
done
echo
echo "== every table and the container checked after the update"
bad=0
for f in $(find "$demo/KOVA" -maxdepth 2 -ipath '*/data/*.dbf' | sort); do
  "$xbase" check "$f" >/dev/null 2>"$demo/check.err" || { bad=1; echo "check: $(cat "$demo/check.err")"; }
done
"$xbase" dbc validate "$(find "$demo/KOVA" -maxdepth 2 -ipath '*/data/kova.dbc' | head -n 1)" || bad=1
[ "$bad" -eq 0 ] && echo "every table checks clean"
exit "$bad"
