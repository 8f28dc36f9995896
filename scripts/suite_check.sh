#!/usr/bin/env bash
# What a test run must leave as it found: the runner's own folders of the
# program (data, config, state and cache, after HOME and the XDG variables
# of the caller), the temporary folder and the runner's cache folder as a
# whole, and no process the run started: none that carries the run's mark,
# and none that the suite's own session bus started (a service the bus
# starts on demand carries the bus's environment, not the test's).
#   suite_check.sh snapshot FILE [--tmp DIR]... [--cache DIR]... [--ignore PATH]...
#       writes the state to FILE. The temporary folders watched are /tmp and
#       $TMPDIR, the cache folders ${XDG_CACHE_HOME:-$HOME/.cache} and
#       $HOME/.cache, unless --tmp or --cache name others; --ignore names an
#       entry of theirs that the runner itself makes (its logs).
#   suite_check.sh bus DIR
#       starts the suite's own session bus, its socket, address and process
#       id in DIR, and prints its address. It starts on demand only the
#       services of DIR/services, none of the desktop's.
#   suite_check.sh compare FILE MARK [--bus DIR]
#       fails, saying why, when the runner's folders of the program differ
#       from FILE, when a watched folder holds an entry of the runner's that
#       it did not hold then, or when a process that carries MARK is still
#       alive; with --bus, ends that bus first and names what it started,
#       failing for any of those still alive after the grace.
# Only the first level of a watched folder is compared: below it, the
# runner's own tools (the compiler cache) change on every run. A run of
# another suite by the same user at the same time shows there too.
# TVL_LEFTOVER_GRACE: the seconds a process ending with its test gets (5).
set -uo pipefail
export LC_ALL=C
app_id=com.tarnsvale.local
own_folders=("${XDG_DATA_HOME:-$HOME/.local/share}/$app_id" "${XDG_CONFIG_HOME:-$HOME/.config}/$app_id"
  "${XDG_STATE_HOME:-$HOME/.local/state}/$app_id" "${XDG_CACHE_HOME:-$HOME/.cache}/$app_id")
grace=${TVL_LEFTOVER_GRACE:-5}

own_folders_state() {
  local d
  for d in "${own_folders[@]}"; do
    if [ -e "$d" ]; then find "$d" -printf '%p %y %s %T@\n' 2>/dev/null | sort; else echo "$d absent"; fi
  done
}

# The runner's entries at the first level of each watched folder.
top_entries() {
  local root
  for root in "$@"; do
    if [ -d "$root" ]; then find "$root" -mindepth 1 -maxdepth 1 -uid "$(id -u)" -printf '%p\n' 2>/dev/null; fi
  done | sort -u
}

# "PID COMMAND LINE" of each process named, when it is still alive.
describe() {
  local pid
  for pid in "$@"; do
    [ -r "/proc/$pid/cmdline" ] || continue
    echo "$pid $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)"
  done
}

# The processes still alive that carry the mark, but for this script: one
# grep over every environment (entries end in NUL). A process of another
# user, or one that ended meanwhile, is not read.
marked_pids() {
  local env_file pid
  while read -r env_file; do
    pid=${env_file#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] || echo "$pid"
  done < <(grep -lzxF "TVL_TEST_SUITE_MARK=$1" /proc/[0-9]*/environ 2>/dev/null)
}

# What the bus with process `pid` and address `address` started: its
# descendants, and whatever carries the address it gives the services it
# starts (DBUS_STARTER_ADDRESS), which a service that leaves its parent keeps.
bus_started() {
  local pid=$1 address=$2 stat line p parent child
  declare -A children
  for stat in /proc/[0-9]*/stat; do
    read -r line <"$stat" 2>/dev/null || continue
    p=${line%% *}
    read -r _ parent _ <<<"${line##*) }"
    children[$parent]+=" $p"
  done
  local queue=("$pid") found=()
  while [ ${#queue[@]} -gt 0 ]; do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    for child in ${children[$p]:-}; do
      found+=("$child")
      queue+=("$child")
    done
  done
  {
    printf '%s\n' "${found[@]}"
    grep -lzxF "DBUS_STARTER_ADDRESS=$address" /proc/[0-9]*/environ 2>/dev/null | sed 's|^/proc/||; s|/environ$||'
  } | grep -v -x -e "$$" -e "$pid" -e '' | sort -un
}

alive() {
  local pid
  for pid in "$@"; do [ -e "/proc/$pid" ] && echo "$pid"; done
}

usage() {
  echo "usage: $0 snapshot FILE [--tmp DIR]... [--cache DIR]... [--ignore PATH]... | bus DIR |" \
    "compare FILE MARK [--bus DIR]" >&2
  exit 2
}

snapshot() {
  local file=$1 tmp=() cache=() ignore=()
  shift
  while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case $1 in
      --tmp) tmp+=("$2") ;;
      --cache) cache+=("$2") ;;
      --ignore) ignore+=("$2") ;;
      *) usage ;;
    esac
    shift 2
  done
  if [ ${#tmp[@]} -eq 0 ]; then
    tmp=(/tmp)
    [ -n "${TMPDIR:-}" ] && tmp+=("${TMPDIR%/}")
  fi
  [ ${#cache[@]} -eq 0 ] && cache=("${XDG_CACHE_HOME:-$HOME/.cache}" "$HOME/.cache")
  {
    own_folders_state | sed 's/^/own /'
    printf 'root %s\n' "${tmp[@]}" "${cache[@]}" | sort -u
    if [ ${#ignore[@]} -gt 0 ]; then printf 'ignore %s\n' "${ignore[@]}"; fi
    top_entries "${tmp[@]}" "${cache[@]}" | sed 's/^/entry /'
  } >"$file"
}

bus() {
  local dir=$1 started
  mkdir -p "$dir/services" || return 1
  bash "$(dirname "${BASH_SOURCE[0]}")/bus_config.sh" "unix:path=$dir/socket" "$dir/services" >"$dir/bus.conf" || return 1
  started=$(dbus-daemon --config-file="$dir/bus.conf" --fork --print-address=1 --print-pid=1 </dev/null) || return 1
  sed -n 1p <<<"$started" >"$dir/address"
  sed -n 2p <<<"$started" >"$dir/pid"
  [ -s "$dir/address" ] && [ -s "$dir/pid" ] || return 1
  cat "$dir/address"
}

compare() {
  local file=$1 mark=$2 bus_dir="" status=0
  shift 2
  if [ $# -gt 0 ]; then
    [ $# -eq 2 ] && [ "$1" = --bus ] || usage
    bus_dir=$2
  fi
  if ! diff -u <(sed -n 's/^own //p' "$file") <(own_folders_state); then
    echo "the tests changed the runner's own folders of the program (above): a test wrote outside its private HOME"
    status=1
  fi

  local roots=() new=() entry ignored
  mapfile -t roots < <(sed -n 's/^root //p' "$file")
  while read -r entry; do
    ignored=0
    while read -r skip; do
      [ "$entry" = "$skip" ] && ignored=1
    done < <(sed -n 's/^ignore //p' "$file"; printf '%s\n' "${own_folders[@]}")
    [ $ignored = 0 ] && new+=("$entry")
  done < <(comm -13 <(sed -n 's/^entry //p' "$file" | sort -u) <(top_entries "${roots[@]}"))
  if [ ${#new[@]} -gt 0 ]; then
    echo "the tests left new entries in the temporary or cache folders ($(printf '%s ' "${roots[@]}")):"
    for entry in "${new[@]}"; do
      echo "  $entry ($(stat -c '%F, changed %y' "$entry" 2>/dev/null | cut -d. -f1))"
    done
    status=1
  fi

  local from_bus=()
  if [ -n "$bus_dir" ] && [ -s "$bus_dir/pid" ]; then
    local bus_pid address
    bus_pid=$(cat "$bus_dir/pid")
    address=$(cat "$bus_dir/address")
    mapfile -t from_bus < <(bus_started "$bus_pid" "$address")
    # The bus ends with the run; what it started should end with it.
    kill "$bus_pid" 2>/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      [ -e "/proc/$bus_pid" ] || break
      sleep 0.2
    done
    kill -KILL "$bus_pid" 2>/dev/null
    if [ ${#from_bus[@]} -gt 0 ]; then
      echo "the suite's session bus started:"
      describe "${from_bus[@]}"
      local left
      left=$(alive "${from_bus[@]}")
      [ -n "$left" ] && sleep "$grace" && left=$(alive "${from_bus[@]}")
      if [ -n "$left" ]; then
        echo "processes started through the suite's session bus are still running:"
        # shellcheck disable=SC2086
        describe $left
        status=1
      fi
    fi
  fi

  local leftover
  leftover=$(marked_pids "$mark" | grep -v -x -F -e '' "${from_bus[@]/#/-e}")
  [ -n "$leftover" ] && sleep "$grace" && leftover=$(marked_pids "$mark" | grep -v -x -F -e '' "${from_bus[@]/#/-e}")
  if [ -n "$leftover" ]; then
    echo "processes the tests started are still running:"
    # shellcheck disable=SC2086
    describe $leftover
    status=1
  fi
  return $status
}

case "${1:-}" in
  snapshot)
    [ $# -ge 2 ] || usage
    shift
    snapshot "$@"
    ;;
  bus)
    [ $# -eq 2 ] || usage
    bus "$2"
    ;;
  compare)
    [ $# -ge 3 ] || usage
    shift
    compare "$@"
    ;;
  *) usage ;;
esac
