#!/usr/bin/env bash
# Runs a command on a private session bus that can start only the
# accessibility bus: the window is read through its accessibility tree, and
# nothing of the machine's (its keyring, its prompts) joins the test.
# Usage: a11y_session.sh command [args...]
set -euo pipefail
[ "$#" -gt 0 ] || { echo "usage: a11y_session.sh command..." >&2; exit 2; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/services"
cp /usr/share/dbus-1/services/org.a11y.Bus.service "$dir/services/"
bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/bus_config.sh" unix:tmpdir=/tmp "$dir/services" >"$dir/bus.conf"
# The accessibility bus keeps its socket in the runtime folder, named by the
# display number; tests that reuse a number must not share a folder, or one
# test's bus, ending, removes the next one's socket.
mkdir -m 700 "$dir/run"
export XDG_RUNTIME_DIR="$dir/run"
code=0
dbus-run-session --config-file="$dir/bus.conf" -- "$@" || code=$?
exit "$code"
