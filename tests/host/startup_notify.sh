#!/usr/bin/env bash
# A second start from a launcher (with a startup ID, as a desktop sets it)
# hands its photo to the open window and ends without loading GTK; the open
# window completes that start's startup notification, so the launcher's busy
# cursor ends: a "remove" message on the root window's _NET_STARTUP_INFO.
# Then SIGTERM ends the window's program as Quit does.
# Usage: startup_notify.sh <tarnsvale_local>
set -euo pipefail
bin="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
bin="$1"; work="$2"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_STATE_HOME="$work/home/.local/state" \
  XDG_CONFIG_HOME="$work/home/.config" NO_AT_BRIDGE=1
mkdir -p "$HOME/Pictures"
convert -size 32x24 xc:teal "$HOME/Pictures/handed.jpg"
"$bin" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
xev_pid=""
trap 'kill "$pid" ${xev_pid:+"$xev_pid"} 2>/dev/null || true' EXIT
for _ in $(seq 1 300); do
  grep -q "main window open" "$work/err.txt" && break
  kill -0 "$pid" 2>/dev/null || { echo "the program ended early"; cat "$work/err.txt"; exit 1; }
  sleep 0.1
done
grep -q "main window open" "$work/err.txt" || { echo "no window opened"; cat "$work/err.txt"; exit 1; }
# The startup messages go to the root window to whoever listens for its
# property changes.
xev -root -event property >"$work/xev.txt" 2>&1 &
xev_pid=$!
sleep 0.5
code=0
DESKTOP_STARTUP_ID="tvl-test-42_TIME1000" LD_DEBUG=libs "$bin" "$HOME/Pictures/handed.jpg" \
  >"$work/second.out" 2>"$work/second.err" || code=$?
[ "$code" -eq 0 ] || { echo "the second start ended with $code"; cat "$work/second.out"; exit 1; }
grep -q "already running: 1 path(s) handed to it" "$work/second.out" || { cat "$work/second.out"; exit 1; }
if grep -E "(find|calling init): .*lib(gtk-3|webkit2gtk|tvl_desktop)" "$work/second.err" | head -3 | grep .; then
  echo "the second start loaded the desktop libraries"
  exit 1
fi
for _ in $(seq 1 50); do
  grep -q "_NET_STARTUP_INFO" "$work/xev.txt" && break
  sleep 0.1
done
grep -q "_NET_STARTUP_INFO" "$work/xev.txt" || {
  echo "the second start's startup notification was not completed"
  cat "$work/err.txt"
  exit 1
}
echo "startup notification completed"
# A logout's SIGTERM ends the window's program as Quit does: the catalog closed.
kill -TERM "$pid"
code=0
wait "$pid" || code=$?
[ "$code" -eq 0 ] && grep -q "quitting: the catalog is closed" "$work/err.txt" || {
  echo "SIGTERM did not end the program cleanly ($code)"
  tail -5 "$work/err.txt"
  exit 1
}
INNER
bash "$(dirname "${BASH_SOURCE[0]}")/../support/own_display.sh" -s "-screen 0 1280x900x24" bash "$work/inner.sh" "$bin" "$work"
