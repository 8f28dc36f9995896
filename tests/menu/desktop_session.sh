# Sourced by the desktop-window scripts inside a virtual display, after `work` is set:
# a private home with the dispatch trace on, and wait_for PATTERN [FILE], which
# waits up to 30 s for the pattern in FILE (the program's standard error by
# default) while the program `pid` runs.
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_STATE_HOME="$work/home/.local/state" \
  XDG_CONFIG_HOME="$work/home/.config" TVL_LOG="info,tarnsvale_local_lib::dispatch=trace" NO_AT_BRIDGE=1
mkdir -p "$HOME"
wait_for() {
  local file="${2:-$work/err.txt}"
  for _ in $(seq 1 300); do
    grep -q "$1" "$file" && return 0
    kill -0 "$pid" 2>/dev/null || { echo "the program ended early"; cat "$work/err.txt"; exit 1; }
    sleep 0.1
  done
  echo "timed out waiting for: $1"; cat "$work/err.txt"; exit 1
}
# Activates the program's window (its id left in `win`) and opens the first
# menu of its menu bar with F10.
open_first_menu() {
  win="$(xdotool search --name "^Tarnsvale Veverur$" | head -n1)"
  test -n "$win" || { echo "no window"; exit 1; }
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
  sleep "${1:-0.5}"
  xdotool key --window "$win" F10
  sleep 0.3
}
# Starts `bin` on a folder in its window, past the welcome dialog (its id in
# `pid`): a first start makes the database, the dialog is then marked as seen,
# and the window's start waits for the menu bar and the folder's listing.
start_on_folder() {
  "$bin" --headless >"$work/out.txt" 2>"$work/err.txt" &
  pid=$!
  wait_for "^http://" "$work/out.txt"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  sqlite3 "$XDG_DATA_HOME/com.tarnsvale.local/tarnsvale-local.db" \
    "INSERT OR REPLACE INTO settings (key, value) VALUES ('welcome_guide_seen_v1', '2026-01-01T00:00:00Z')"
  "$bin" "$1" >"$work/out.txt" 2>"$work/err.txt" &
  pid=$!
  wait_for "menu bar installed"
  wait_for "dispatch browse_list_photos"
}
