# Sourced by the package tests: waits (up to 60 s) for the program started
# as process $1 to print its address into file $2, and sets `url`; fails
# (with the program's standard error, file $3) when it ends or prints none.
wait_for_address() {
  url=""
  for _ in $(seq 1 600); do
    url="$(grep -Eo '^http://127\.[0-9.]+:[0-9]+/\?token=[0-9a-f]+' "$2" || true)"
    [ -n "$url" ] && return 0
    kill -0 "$1" 2>/dev/null || { cat "$3"; fail "the program ended before it printed its address"; }
    sleep 0.1
  done
  cat "$3"
  fail "the program printed no address"
}
