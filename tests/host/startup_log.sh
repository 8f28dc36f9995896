#!/usr/bin/env bash
# The start-up record names the log file, or "(stderr only)" when no local
# data folder can be named; a "warn" filter suppresses it.
# Usage: startup_log.sh <tarnsvale_local>
set -euo pipefail
bin="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs the program headless until it prints its address; stderr goes to $2.
# Each run has its own output file: the background child opens its
# redirections only once it runs, so a shared file could still hold the
# previous run's address when the wait below first reads it.
run() {
  local err="$1"; shift
  local out="$err.out"
  env -i PATH="$PATH" "$@" "$bin" --headless >"$out" 2>"$err" &
  local pid=$!
  # Up to 40 s: a loaded machine starts slowly.
  for _ in $(seq 1 800); do
    grep -Eq '^http://127\.[0-9.]+:' "$out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  # Without a data folder the program ends on its own (status 101).
  kill "$pid" 2>/dev/null || true; wait "$pid" || true
}

run "$work/a" HOME="$work/home"
log="$work/home/.local/state/com.tarnsvale.local/logs/desktop.log"
grep -q "INFO  tarnsvale_local_lib::logging\] native log → $log" "$work/a" || { cat "$work/a"; exit 1; }
grep -q "native log → $log" "$log"

run "$work/b" TVL_LOG=info
grep -q "native log → (stderr only)" "$work/b" || { cat "$work/b"; exit 1; }
[ ! -e "$work/home2" ]

run "$work/c" HOME="$work/home3" TVL_LOG=warn
if grep -q "native log" "$work/c"; then echo "warn filter let the start-up record through"; exit 1; fi

run "$work/d" HOME="$work/home4" TVL_LOG_STYLE=always
grep -q $'\x1b\[32mINFO' "$work/home4/.local/state/com.tarnsvale.local/logs/desktop.log"
echo ok
