#!/usr/bin/env bash
# What a test run must leave as it found: the runner's own folders of the
# program (data, config, state and cache, after HOME and the XDG variables
# of the caller) and no process carrying the run's mark.
#   suite_check.sh snapshot FILE        writes the folders' state to FILE
#   suite_check.sh compare FILE MARK    fails, saying why, when the folders
#                                       differ from FILE or a process that
#                                       carries MARK is still alive
# TVL_LEFTOVER_GRACE: the seconds a process ending with its test gets (5).
set -uo pipefail
app_id=com.tarnsvale.local
own_folders=("${XDG_DATA_HOME:-$HOME/.local/share}/$app_id" "${XDG_CONFIG_HOME:-$HOME/.config}/$app_id"
  "${XDG_STATE_HOME:-$HOME/.local/state}/$app_id" "${XDG_CACHE_HOME:-$HOME/.cache}/$app_id")

own_folders_state() {
  local d
  for d in "${own_folders[@]}"; do
    if [ -e "$d" ]; then find "$d" -printf '%p %y %s %T@\n' 2>/dev/null | sort; else echo "$d absent"; fi
  done
}

# The processes still alive that carry the mark, but for this script: one
# grep over every environment (entries end in NUL). A process of another
# user, or one that ended meanwhile, is not read.
marked_processes() {
  local mark=$1 env_file pid
  while read -r env_file; do
    pid=${env_file#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    echo "$pid $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)"
  done < <(grep -lzxF "TVL_TEST_SUITE_MARK=$mark" /proc/[0-9]*/environ 2>/dev/null)
}

usage() {
  echo "usage: $0 snapshot FILE | compare FILE MARK" >&2
  exit 2
}
if [ "${1:-}" = snapshot ]; then
  [ $# -eq 2 ] || usage
  own_folders_state >"$2"
elif [ "${1:-}" = compare ]; then
  [ $# -eq 3 ] || usage
  status=0
  after=$(mktemp)
  own_folders_state >"$after"
  if ! diff -u "$2" "$after"; then
    echo "the tests changed the runner's own folders of the program (above): a test wrote outside its private HOME"
    status=1
  fi
  rm -f "$after"
  leftover=$(marked_processes "$3")
  [ -n "$leftover" ] && sleep "${TVL_LEFTOVER_GRACE:-5}" && leftover=$(marked_processes "$3")
  if [ -n "$leftover" ]; then
    echo "processes the tests started are still running:"
    echo "$leftover"
    status=1
  fi
  exit $status
else
  usage
fi
