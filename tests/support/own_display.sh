#!/usr/bin/env bash
# Runs a command under a virtual X display of its own, like `xvfb-run -a`.
# The server picks a free display number itself (-displayfd) and the cookie
# is in place before it starts: xvfb-run -a can hand one number to two tests
# started side by side, and the loser's window then fails "Authorization
# required" and the program falls back to running without one.
# Usage: own_display.sh [-s "server arguments"] command [args...]
set -euo pipefail
server_args="-screen 0 1280x1024x24"
if [ "${1:-}" = "-s" ]; then
  server_args="$2"
  shift 2
fi
[ "$#" -gt 0 ] || { echo "usage: own_display.sh [-s args] command..." >&2; exit 2; }
dir="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
cookie="$(mcookie)"
# The server takes every cookie of its authority file, whatever display the
# entry names; the client's file gets the real number once it is known.
: >"$dir/server"
: >"$dir/client"
xauth -q -f "$dir/server" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
mkfifo "$dir/number"
# shellcheck disable=SC2086  # the server arguments are words
Xvfb -displayfd 3 -nolisten tcp -auth "$dir/server" $server_args 3>"$dir/number" >"$dir/server.log" 2>&1 &
server=$!
number=""
read -r -t 30 number <"$dir/number" || true
if [ -z "$number" ]; then
  echo "the virtual display did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
xauth -q -f "$dir/client" add ":$number" MIT-MAGIC-COOKIE-1 "$cookie"
code=0
DISPLAY=":$number" XAUTHORITY="$dir/client" "$@" || code=$?
exit "$code"
