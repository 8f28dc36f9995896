#!/usr/bin/env bash
# Started from the launcher on a catalog of a newer version, the program
# shows why it cannot start in a dialog (no terminal shows its output),
# changes nothing in the catalog, and ends with the start's failure status
# once the dialog is closed. Usage: start_error_dialog.sh <tarnsvale_local>
set -euo pipefail
bin="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
bin="$1"; work="$2"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_STATE_HOME="$work/home/.local/state" \
  XDG_CONFIG_HOME="$work/home/.config" NO_AT_BRIDGE=1
db="$HOME/.local/share/com.tarnsvale.local/tarnsvale-local.db"
mkdir -p "$(dirname "$db")"
# As a newer program leaves it: in WAL mode, with a table of its own.
sqlite3 "$db" "PRAGMA journal_mode = WAL; CREATE TABLE later_table(x); INSERT INTO later_table VALUES (1);
  PRAGMA user_version = 9999;" >/dev/null
state() { sqlite3 "$db" "PRAGMA user_version;" .dump; }
before="$(state)"
"$bin" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
win=""
for _ in $(seq 1 300); do
  win="$(xdotool search --name "^Tarnsvale Veverur cannot start$" 2>/dev/null | head -1 || true)"
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "the program ended without a dialog"; cat "$work/err.txt"; exit 1; }
  sleep 0.1
done
[ -n "$win" ] || { echo "no dialog"; cat "$work/err.txt"; exit 1; }
grep -q "database version 9999 is newer than this program's schema version" "$work/err.txt" &&
  grep -q "Install that version of Tarnsvale Veverur (or a later one) to open it." "$work/err.txt" || {
  cat "$work/err.txt"
  exit 1
}
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key Return
code=0
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && { echo "still running after the dialog closed"; kill "$pid"; }
wait "$pid" || code=$?
[ "$code" -eq 101 ] || { echo "ended with $code, not 101"; exit 1; }
[ "$(state)" = "$before" ] || { echo "the catalog was changed"; exit 1; }
echo "the start's failure was shown in a dialog"
INNER
bash "$(dirname "${BASH_SOURCE[0]}")/../support/own_display.sh" -s "-screen 0 1280x900x24" bash "$work/inner.sh" "$bin" "$work"
