#!/usr/bin/env bash
# In the desktop window's cull view, Ctrl+2 and then 4 pressed with no pause,
# photo after photo, with Star → next and Color → next on: each rating and
# each colour lands on the photo shown when its key was pressed (read back
# from the files with ExifTool). The rating key is a menu shortcut, which the
# window leaves to the page so that the colour key cannot overtake it.
# Usage: rating_keys_desktop.sh <tarnsvale_local>
set -euo pipefail
bin="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
bin="$1"; work="$2"; here="$3"
. "$here/desktop_session.sh"
shoot="$HOME/Pictures/shoot"
mkdir -p "$shoot"
for i in $(seq 0 11); do convert -size 120x80 "xc:gray$((i * 7))" "$shoot/p_$(printf %02d "$i").jpg"; done
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null || true' EXIT
start_on_folder "$shoot"
win="$(xdotool search --name "^Tarnsvale Veverur$" | head -n1)"
test -n "$win" || { echo "no window"; exit 1; }
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
sleep 1.5
# F opens the cull view on the first photo.
xdotool key --window "$win" f
sleep 1
# Five pairs, no pause inside a pair or between them.
xdotool key --delay 0 --window "$win" ctrl+2 4 ctrl+2 4 ctrl+2 4 ctrl+2 4 ctrl+2 4
want="p_00.jpg 2 - p_01.jpg - Yellow p_02.jpg 2 - p_03.jpg - Yellow p_04.jpg 2 - p_05.jpg - Yellow p_06.jpg 2 - p_07.jpg - Yellow p_08.jpg 2 - p_09.jpg - Yellow p_10.jpg - - "
got=""
for _ in $(seq 1 300); do
  got="$(cd "$shoot" && exiftool -q -q -f -p '$FileName $XMP-xmp:Rating $XMP-xmp:Label' p_0*.jpg p_10.jpg 2>/dev/null | tr '\n' ' ')"
  [ "$got" = "$want" ] && break
  sleep 0.2
done
[ "$got" = "$want" ] || { echo "marks read back: $got"; echo "wanted:          $want"; grep dispatch "$work/err.txt" | tail -30; exit 1; }
echo "$got"
kill "$pid"
INNER
bash "$(dirname "${BASH_SOURCE[0]}")/../support/own_display.sh" -s "-screen 0 1400x900x24" bash "$work/inner.sh" "$bin" "$work" "$(dirname "$0")"
