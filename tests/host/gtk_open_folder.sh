#!/usr/bin/env bash
# File › Open Folder in the desktop window through the GTK folder chooser, on
# a card's DCIM/100CANON folder of real JPEG files: the location typed into
# the chooser is taken, and the folder opens in Browse with its photos (their
# thumbnails are made, and the folder becomes recent).
# Usage: gtk_open_folder.sh <tarnsvale_local>
set -euo pipefail
bin="$1"
work="$(mktemp -d)"
cleanup() { rm -rf "$work" 2>/dev/null || { sleep 1 && rm -rf "$work"; } || true; }
trap cleanup EXIT
card="$work/card/DCIM/100CANON"
mkdir -p "$card" "$work/home"
/usr/bin/python3 - "$card" <<'PY'
import sys
from PIL import Image
for i in range(3):
    Image.new("RGB", (320, 240), (40 * i, 60, 90)).save(f"{sys.argv[1]}/IMG_{i:04d}.JPG", quality=90)
PY

cat >"$work/drive.sh" <<'INNER'
set -euo pipefail
bin="$1"; home="$2"; card="$3"
env -i PATH="$PATH" HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" NO_AT_BRIDGE=1 \
  "$bin" >"$home/window.out" 2>"$home/window.err" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
log="$home/.local/state/com.tarnsvale.local/logs/desktop.log"
for _ in $(seq 1 300); do
  grep -q "page loaded" "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { echo "the program ended early"; tail -5 "$home/window.err"; exit 1; }
  sleep 0.1
done
grep -q "page loaded" "$log" || { echo "no page"; exit 1; }
win="$(xdotool search --name "^Tarnsvale Veverur$" | head -1)"
[ -n "$win" ] || { echo "no window"; exit 1; }
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
sleep 1
# File › Open Folder…, once the chooser is up its location: the folder, and
# Enter. The location is pasted, not typed: the chooser's own completion
# runs as it lists each folder typed, and on a busy machine it can land
# between typed keys and change the path. On a busy machine the page may
# also take a while to take the shortcut, and a key may reach the window
# before the chooser has the focus: the driver then tries again, and the
# folder must still be the only one ever opened.
printf "%s" "$card" | xclip -selection clipboard >/dev/null 2>&1
db="$home/.local/share/com.tarnsvale.local/tarnsvale-local.db"
chooser_window() { xdotool search --name "^Open folder in new tab$" 2>/dev/null | head -1 || true; }
shown=0
for attempt in 1 2 3; do
  chooser="$(chooser_window)"
  for _ in $(seq 1 3); do
    [ -n "$chooser" ] && break
    xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
    xdotool key --window "$win" ctrl+o
    for _ in $(seq 1 50); do
      chooser="$(chooser_window)"
      [ -n "$chooser" ] && break
      sleep 0.2
    done
  done
  [ -n "$chooser" ] || { echo "no folder chooser"; exit 1; }
  xdotool windowactivate --sync "$chooser" >/dev/null 2>&1 || true
  sleep 1
  xdotool key ctrl+l
  sleep 0.5
  xdotool key ctrl+a ctrl+v
  sleep 1
  xdotool key Return
  for _ in $(seq 1 100); do
    shown="$(sqlite3 "file:$db?mode=ro" "SELECT COUNT(*) FROM browse_thumb_cache WHERE file_path LIKE '$card/%'" 2>/dev/null || echo 0)"
    [ "$shown" = 3 ] && break
    sleep 0.2
  done
  [ "$shown" = 3 ] && break
  echo "attempt $attempt: $shown of 3 thumbnails; chooser open: $([ -n "$(chooser_window)" ] && echo yes || echo no)"
done
if [ "$shown" != 3 ]; then
  echo "the folder's photos were not shown ($shown of 3 thumbnails)"
  echo "recent folders: $(sqlite3 "file:$db?mode=ro" "SELECT value FROM settings WHERE key = 'browse_recent'" 2>/dev/null || true)"
  tail -5 "$log" 2>/dev/null || true
  exit 1
fi
recent="$(sqlite3 "file:$db?mode=ro" "SELECT value FROM settings WHERE key = 'browse_recent'")"
[ "$recent" = "[\"$card\"]" ] || { echo "recent folders: $recent"; exit 1; }
kill "$pid"
wait "$pid" || true
INNER
bash "$(dirname "${BASH_SOURCE[0]}")/../support/own_display.sh" -s "-screen 0 1400x900x24" bash "$work/drive.sh" "$bin" "$work/home" "$card" || { echo "FAIL"; exit 1; }
echo ok
