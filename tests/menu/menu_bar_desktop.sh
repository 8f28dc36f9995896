#!/usr/bin/env bash
# Starts the program with a window under Xvfb, opens Help → Diagnostic Report…
# from the native menu bar with the keyboard, and checks that the click
# reached the page (its diagnostics screen asks the back end for the report).
# Leaves a screenshot with the menu open. Usage: menu_bar_desktop.sh <tarnsvale_local> <screenshot.png>
set -euo pipefail
bin="$1"
shot="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
bin="$1"; shot="$2"; work="$3"; here="$4"
. "$here/desktop_session.sh"
"$bin" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
wait_for "menu bar installed"
wait_for "dispatch menu_set_context"
# F10 opens the first menu; Left wraps to Help; three downs reach the report.
open_first_menu
xdotool key --window "$win" Left
sleep 0.3
xdotool key --window "$win" Down Down Down
sleep 0.5
import -window root "$shot"
xdotool key --window "$win" Return
wait_for "dispatch diagnostics_report"
kill "$pid"
INNER
bash "$(dirname "${BASH_SOURCE[0]}")/../support/own_display.sh" -s "-screen 0 1400x900x24" bash "$work/inner.sh" "$bin" "$shot" "$work" "$(dirname "$0")"
test -s "$shot"
echo "screenshot: $shot"
