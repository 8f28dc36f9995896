#!/usr/bin/env bash
# The welcome video in the desktop window on a machine without a network:
# before Play the window shows the video's poster and no "This video didn't
# load"; after Play it says so, with the guide in text. The window is read
# through its accessibility tree, as a screen reader reads it, in a network
# namespace of its own with only loopback up.
# Usage: desktop_video_offline.sh <tarnsvale_local>
set -euo pipefail
bin="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
cleanup() { rm -rf "$work" 2>/dev/null || { sleep 1 && rm -rf "$work"; } || true; }
trap cleanup EXIT
mkdir -p "$work/home"
# A network namespace needs the right to make one (root here).
unshare -n -- true 2>/dev/null || { echo "no network namespace can be made here"; exit 77; }

cat >"$work/drive.sh" <<'INNER'
set -euo pipefail
bin="$1"; home="$2"; tree="$3"
# The accessibility registry is up before the program starts, as at a
# desktop login: a program that asks for it while it is still starting, on a
# busy machine, can miss it and stay out of the tree for good.
/usr/bin/python3 "$tree" ready 60 || { echo "the accessibility registry did not start"; exit 1; }
env -i PATH="$PATH" HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
  DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" "$bin" >"$home/window.out" 2>"$home/window.err" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
play="Play Welcome to Tarnsvale Veverur"
failed="This video didn’t load"
# The first start shows the welcome dialog with its video.
/usr/bin/python3 "$tree" has "$play" 90 || { echo "no welcome video"; tail -5 "$home/window.err"; exit 1; }
/usr/bin/python3 "$tree" lacks "$failed" 4 || { echo "the video failed before Play"; exit 1; }
/usr/bin/python3 "$tree" press "push button" "$play" 10 || { echo "Play could not be pressed"; exit 1; }
/usr/bin/python3 "$tree" has "$failed" 30 || { echo "no word of the video after Play, offline"; exit 1; }
kill "$pid"
wait "$pid" || true
INNER
# Loopback only: the bridge and the page meet there, the video host is out
# of reach. The display and the session bus start inside, so their sockets
# are the namespace's own.
unshare -n -- bash -c 'ip link set lo up &&
  bash "$4/own_display.sh" -s "-screen 0 1400x900x24" bash "$4/a11y_session.sh" bash "$0" "$1" "$2" "$3"' \
  "$work/drive.sh" "$bin" "$work/home" "$here/page_tree.py" "$here/../support" || { echo "FAIL"; exit 1; }
echo ok
