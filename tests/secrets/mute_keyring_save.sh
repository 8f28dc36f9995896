#!/usr/bin/env bash
# A keyring daemon that owns its name and never answers: a password saved
# right after the start is kept (its vault key in a 0600 key file) within a
# few seconds, the interface is told where it went, and the password is used,
# also after a restart. Usage: mute_keyring_save.sh <tarnsvale_local> <bridge_call>
set -euo pipefail
bin="$1"
bridge_call="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
pids=()
app=""
cleanup() {
  [ -n "$app" ] && { kill "$app" && wait "$app"; } 2>/dev/null || true
  for p in "${pids[@]}"; do { kill "$p" && wait "$p"; } 2>/dev/null || true; done
  rm -rf "$work" 2>/dev/null || { sleep 1 && rm -rf "$work"; } || true
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$work/err" ] && tail -20 "$work/err"
  exit 1
}

dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus")"
/usr/bin/python3 "$here/mute_keyring.py" >"$work/keyring" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do grep -q ready "$work/keyring" && break; sleep 0.05; done
grep -q ready "$work/keyring" || { cat "$work/keyring"; fail "the stand-in keyring did not start"; }

home="$work/home"
mkdir -p "$home"
# A loopback port nobody listens on: a test of the destination that gets as
# far as connecting has read its password.
closed_port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"

start_app() {
  env -i PATH="$PATH" HOME="$home" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" "$bin" --headless \
    >"$work/out" 2>"$work/err" &
  app=$!
  url=""
  for _ in $(seq 1 600); do
    url="$(grep -Eo '^http://127\.[0-9.]+:[0-9]+/\?token=[0-9a-f]+' "$work/out" || true)"
    [ -n "$url" ] && break
    sleep 0.05
  done
  [ -n "$url" ] || fail "no address printed"
  # The launch token is traded once: one client for the whole run.
  coproc bridge { "$bridge_call" "$url"; }
}
stop_app() {
  eval "exec ${bridge[1]}>&-"
  kill "$app" && wait "$app" 2>/dev/null || true
  app=""
}
# One command through the bridge; prints its answer.
call() {
  local answer
  printf '%s %s\n' "$1" "$2" >&"${bridge[1]}"
  read -r -t 40 answer <&"${bridge[0]}" || fail "no answer to $1"
  printf '%s\n' "$answer"
}

start_app
dest="{\"input\":{\"name\":\"Desk\",\"host\":\"127.0.0.1\",\"port\":$closed_port,\"username\":\"u\",\"remote_path\":\"/in\",\"max_long_edge\":0,\"dont_enlarge\":true,\"jpeg_quality\":90,\"max_file_size_kb\":0,\"embed_metadata\":true,\"secure\":false,\"transport\":\"ftp\",\"watermark_preset_id\":null,\"sharpen\":\"none\",\"filename_pattern\":\"\",\"watch_folder\":\"\",\"filename_seq_start\":1,\"filename_seq_mode\":\"\",\"local_copy_dir\":\"\",\"local_copy_dated\":false,\"parallel_uploads\":1}}"
created="$(call ftp_destinations_create "$dest")"
id="$(sed -nE 's/^\{"id":[0-9]+,"ok":([0-9]+)\}$/\1/p' <<<"$created")"
[ -n "$id" ] || fail "ftp_destinations_create answered $created"

t0=$(date +%s%N)
saved="$(call ftp_destinations_set_password "{\"id\":$id,\"password\":\"s3cret-pw\"}")"
ms=$(( ($(date +%s%N) - t0) / 1000000 ))
grep -Eq '^\{"id":[0-9]+,"ok":null\}$' <<<"$saved" || fail "saving the password answered $saved after $ms ms"
[ "$ms" -lt 6000 ] || fail "saving the password took $ms ms"
echo "the password was saved in $ms ms"
grep -q swallowed "$work/keyring" || fail "the keyring was never asked"

config="$home/.config/com.tarnsvale.local"
status="$(call secrets_storage_status '{}')"
grep -q "\"kind\":\"key_file\",\"folder\":\"$config\",\"reason\":\"the Secret Service did not answer within 3 s\"" <<<"$status" ||
  fail "secrets_storage_status answered $status"
[ "$(stat -c %a "$config/secrets-vault-key")" = 600 ] || fail "the key file is not private"

# The password is read back: the test fails at the connection, not for want of it.
check_usable() {
  local answer
  answer="$(call ftp_destinations_test "{\"id\":$id}")"
  grep -q "password not configured" <<<"$answer" && fail "$1: the password is missing: $answer"
  grep -q "called before" <<<"$answer" && fail "$1: the store was not open: $answer"
  return 0
}
check_usable "after the save"
stop_app

start_app
check_usable "after a restart"
stop_app
echo ok
