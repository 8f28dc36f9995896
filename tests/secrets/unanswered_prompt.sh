#!/usr/bin/env bash
# A start on a desktop whose keyring asks for a new keyring's password and
# nobody answers: the interface is served at once, the keyring's call is given
# up after its deadline, the vault key goes to a 0600 key file, and Settings
# is told why. Usage: unanswered_prompt.sh <tarnsvale_local> <bridge_call>
set -euo pipefail
bin="$1"
bridge_call="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do { kill "$p" && wait "$p"; } 2>/dev/null || true; done
  # The web view's own processes may still be writing into its home for a
  # moment after the program ended.
  rm -rf "$work" 2>/dev/null || { sleep 1 && rm -rf "$work"; } || true
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$work/err" ] && tail -20 "$work/err"
  exit 1
}

dbus-daemon --session --nofork --print-address=1 >"$work/bus" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus")"
/usr/bin/python3 "$here/silent_keyring.py" >"$work/keyring" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do grep -q ready "$work/keyring" && break; sleep 0.05; done
grep -q ready "$work/keyring" || { cat "$work/keyring"; fail "the stand-in keyring did not start"; }

home="$work/home"
mkdir -p "$home"
env -i PATH="$PATH" HOME="$home" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" "$bin" --headless \
  >"$work/out" 2>"$work/err" &
pids+=($!)
url=""
for _ in $(seq 1 600); do
  url="$(grep -Eo '^http://127\.[0-9.]+:[0-9]+/\?token=[0-9a-f]+' "$work/out" || true)"
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || fail "no address printed"
log="$home/.local/state/com.tarnsvale.local/logs/desktop.log"
# The interface was served while the prompt was still open.
grep -q "serving the interface at" "$log" || fail "not serving"
! grep -q "the keyring did not take" "$log" || fail "the start waited for the keyring"

coproc bridge { "$bridge_call" "$url"; }
echo "secrets_storage_status {}" >&"${bridge[1]}"
read -r -t 40 status <&"${bridge[0]}" || fail "no answer from secrets_storage_status"
config="$home/.config/com.tarnsvale.local"
expected="{\"id\":1,\"ok\":{\"kind\":\"key_file\",\"folder\":\"$config\",\"reason\":\"the keyring did not answer within 5 s (a prompt left open, or locked)\"}}"
[ "$status" = "$expected" ] || fail "secrets_storage_status answered $status"
[ "$(stat -c %a "$config/secrets-vault-key")" = 600 ] || fail "the key file is not private"
grep -q "the keyring did not take secrets-vault-key" "$log" || fail "the fallback is not in the log"
grep -q dismissed "$work/keyring" || fail "the prompt was left open after the deadline"

# The desktop window shows while a new start's keyring prompt is still open.
cat >"$work/window.sh" <<'INNER'
set -euo pipefail
bin="$1"; home="$2"
export NO_AT_BRIDGE=1
env -i PATH="$PATH" HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" NO_AT_BRIDGE=1 \
  DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
  "$bin" >"$home/window.out" 2>"$home/window.err" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
log="$home/.local/state/com.tarnsvale.local/logs/desktop.log"
for _ in $(seq 1 300); do
  grep -q "main window open" "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { echo "the program ended early"; cat "$home/window.err"; exit 1; }
  sleep 0.05
done
grep -q "main window open" "$log" || { echo "no window"; exit 1; }
if grep -q "the keyring did not take" "$log"; then echo "the window waited for the keyring"; exit 1; fi
xdotool search --name "^Tarnsvale Veverur$" >/dev/null || { echo "no window titled Tarnsvale Veverur"; exit 1; }
# Ended here, before the folders go.
kill "$pid"
wait "$pid" || true
INNER
home2="$work/home2"
mkdir -p "$home2"
bash "$(dirname "${BASH_SOURCE[0]}")/../support/own_display.sh" -s "-screen 0 1400x900x24" bash "$work/window.sh" "$bin" "$home2" || fail "the desktop window did not show first"
echo ok
