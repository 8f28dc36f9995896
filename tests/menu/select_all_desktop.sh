#!/usr/bin/env bash
# Edit › Select All of the desktop window's native menu, in Browse, selects the
# photos (as the page's own menu bar does), not the page's text: the program
# opens a folder of three photos, the menu is worked with the keyboard under
# Xvfb, and Ctrl+Delete then moves all three to the Trash.
# Usage: select_all_desktop.sh <tarnsvale_local>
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
for c in red green blue; do convert -size 120x80 "xc:$c" "$shoot/$c.jpg"; done
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null || true' EXIT
start_on_folder "$shoot"
# F10 opens the first menu (once the grid has settled); two Rights reach
# Edit; Undo, Redo, Cut, Copy, Paste, then Select All.
open_first_menu 1.5
xdotool key --window "$win" Right Right
sleep 0.3
xdotool key --window "$win" Down Down Down Down Down Down
sleep 0.3
xdotool key --window "$win" Return
sleep 1
xdotool key --window "$win" ctrl+Delete
for _ in $(seq 1 100); do
  [ -z "$(ls -A "$shoot")" ] && break
  sleep 0.1
done
left="$(ls "$shoot" | tr '\n' ' ')"
test -z "$left" || { echo "still in the folder after Select All and Ctrl+Delete: $left"; grep dispatch "$work/err.txt" | tail -20; exit 1; }
ls "$XDG_DATA_HOME/Trash/files" | sort | tr '\n' ' '
echo
INNER
bash "$(dirname "${BASH_SOURCE[0]}")/../support/own_display.sh" -s "-screen 0 1400x900x24" bash "$work/inner.sh" "$bin" "$work" "$(dirname "$0")"
