#!/usr/bin/env bash
# View › Toggle Vorlink Panel in the desktop window's own (GTK) menu, on a
# recent folder of real JPEG files opened from the navigator: the Vorlink
# panel opens beside the grid with the folder's roster and processing
# steps, and the same menu item closes it. The window is read and driven
# through its accessibility tree.
# Usage: desktop_vorlink_panel.sh <tarnsvale_local>
set -euo pipefail
bin="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
cleanup() { rm -rf "$work" 2>/dev/null || { sleep 1 && rm -rf "$work"; } || true; }
trap cleanup EXIT
shoot="$work/home/Pictures/Saturday"
mkdir -p "$shoot"
/usr/bin/python3 - "$shoot" <<'PY'
import sys
from PIL import Image
for i in range(2):
    Image.new("RGB", (320, 240), (60 * i, 80, 120)).save(f"{sys.argv[1]}/IMG_{i:04d}.JPG", quality=90)
PY

cat >"$work/drive.sh" <<'INNER'
set -euo pipefail
bin="$1"; home="$2"; tree="$3"; shoot="$4"
# The accessibility registry is up before the program starts, as at a
# desktop login: a program that asks for it while it is still starting, on a
# busy machine, can miss it and stay out of the tree for good.
/usr/bin/python3 "$tree" ready 60 || { echo "the accessibility registry did not start"; exit 1; }
start() {
  env -i PATH="$PATH" HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" "$bin" >>"$home/window.out" 2>>"$home/window.err" &
  pid=$!
}
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap stop EXIT
db="$home/.local/share/com.tarnsvale.local/tarnsvale-local.db"
# A first start makes the catalog; the folder is then made recent and the
# welcome answered, as a user's second day starts.
start
for _ in $(seq 1 300); do
  [ -n "$(sqlite3 "file:$db?mode=ro" "SELECT 1 FROM settings LIMIT 1" 2>/dev/null || true)" ] && break
  sleep 0.2
done
/usr/bin/python3 "$tree" has "Welcome to Tarnsvale Veverur" 90 || { echo "the page did not show"; exit 1; }
stop
sqlite3 "$db" "INSERT OR REPLACE INTO settings (key, value) VALUES ('browse_recent', '[\"$shoot\"]'), ('welcome_guide_seen_v1', '2026-01-01T00:00:00Z')"
start
/usr/bin/python3 "$tree" has "Saturday" 90 || { echo "the recent folder is not in the navigator"; exit 1; }
win="$(xdotool search --name "^Tarnsvale Veverur$" | head -1)"
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
# One click opens a navigator folder; a busy machine may take a while to
# take the first.
for _ in 1 2 3; do
  /usr/bin/python3 "$tree" click "Saturday" 10
  /usr/bin/python3 "$tree" has "IMG_0001.JPG" 10 2>/dev/null && break || true
done
/usr/bin/python3 "$tree" has "IMG_0001.JPG" 1 || { echo "the folder's photos are not shown"; exit 1; }
/usr/bin/python3 "$tree" press "menu item" "Toggle Vorlink Panel" 20 || { echo "no menu item"; exit 1; }
/usr/bin/python3 "$tree" has "No roster is set on this folder" 20 || { echo "the Vorlink panel did not open"; exit 1; }
/usr/bin/python3 "$tree" has "New job for this folder…" 10 || { echo "the panel has no processing step"; exit 1; }
/usr/bin/python3 "$tree" press "menu item" "Toggle Vorlink Panel" 20 || { echo "no menu item"; exit 1; }
/usr/bin/python3 "$tree" gone "No roster is set on this folder" 20 || { echo "the menu item did not close the panel"; exit 1; }
INNER
support="$(dirname "${BASH_SOURCE[0]}")/../support"
bash "$support/own_display.sh" -s "-screen 0 1400x900x24" bash "$support/a11y_session.sh" bash "$work/drive.sh" "$bin" "$work/home" \
  "$here/page_tree.py" "$shoot" || { echo "FAIL"; exit 1; }
echo ok
