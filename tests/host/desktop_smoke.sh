#!/usr/bin/env bash
# Starts the program with a window under Xvfb, waits until the page has
# loaded and called its first commands, checks the window title and writes a
# screenshot. Usage: desktop_smoke.sh <tarnsvale_local> <screenshot.png>
set -euo pipefail
bin="$1"
shot="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
bin="$1"; shot="$2"; work="$3"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_STATE_HOME="$work/home/.local/state" \
  XDG_CONFIG_HOME="$work/home/.config" TVL_LOG="info,tarnsvale_local_lib::dispatch=trace" NO_AT_BRIDGE=1
mkdir -p "$HOME"
"$bin" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 300); do
  if grep -q "page loaded: Tarnsvale Local" "$work/err.txt" && grep -q "dispatch get_pending_open" "$work/err.txt"; then
    break
  fi
  kill -0 "$pid" 2>/dev/null || { echo "the program ended early"; cat "$work/err.txt"; exit 1; }
  sleep 0.1
done
grep -q "dispatch get_pending_open" "$work/err.txt" || { echo "the page did not load"; cat "$work/err.txt"; exit 1; }
# The page came from the bridge's own loopback address, not 127.0.0.1.
addr=$(grep -Eo "serving the interface at http://127\.[0-9.]+" "$work/err.txt" | head -1 | sed 's|.*http://||')
[ -n "$addr" ] && [ "$addr" != "127.0.0.1" ] || { echo "not served from an address of its own: '$addr'"; exit 1; }
win=$(xdotool search --name "^Tarnsvale Veverur$" | head -1)
[ -n "$win" ] || { echo "no window titled Tarnsvale Veverur"; exit 1; }
xdotool getwindowgeometry "$win" | grep -q "Geometry: 1280x800" || { xdotool getwindowgeometry "$win"; exit 1; }
xprop -id "$win" _NET_WM_ICON | grep -q "Icon (16 x 16)" || { echo "no 16x16 window icon"; exit 1; }
sleep 1
import -window root "$shot"
# The window cannot be made smaller than its minimum.
xdotool windowsize "$win" 800 500
sleep 0.5
xdotool getwindowgeometry "$win" | grep -q "Geometry: 1024x640" || { xdotool getwindowgeometry "$win"; exit 1; }
kill "$pid"
INNER
bash "$(dirname "${BASH_SOURCE[0]}")/../support/own_display.sh" -s "-screen 0 1600x1000x24" bash "$work/inner.sh" "$bin" "$shot" "$work"
test -s "$shot"
echo "screenshot: $shot"
