#!/usr/bin/env bash
# Runs every suite and fails when any test fails: the C++ format check,
# the standalone compile of each source, C++ (ctest), the interface's type
# check, lint and unit tests (Vitest), the browser tests (Playwright) and a
# short pass of the fuzz targets.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
cd "$root"
status=0
jobs=$(nproc)
# A full disk fails tests that write photos, servers' folders and caches, in
# no fixed order: the free space before and after the run tells that cause
# apart from a fault.
free_space() {
  df -h --output=avail,target "$build" "${TMPDIR:-/tmp}" 2>/dev/null | awk -v when="$1" \
    'NR > 1 && !seen[$2]++ { printf "== free space %s: %s on %s\n", when, $1, $2 }'
}
free_space "before the tests"
logs="$(mktemp -d)"
# The test programs run with a HOME and XDG folders of their own, so that a
# test that forgets its private folders writes there, never into the
# runner's own, and with a session bus of their own, so that nothing they
# ask of a bus reaches the runner's desktop. The runner's folders of this
# program (data, config, state, cache), the temporary folder and the
# runner's cache folder are compared before and after the run, and a process
# the suite started must not outlive it (each carries the run's mark in its
# environment, and the suite's bus names what it started):
# scripts/suite_check.sh.
suite_home="$(mktemp -d)"
end_bus() { [ -s "$suite_home/bus/pid" ] && kill "$(cat "$suite_home/bus/pid")" 2>/dev/null; }
trap 'end_bus; rm -rf "$logs" "$suite_home"' EXIT
bash scripts/suite_check.sh snapshot "$logs/own-folders.before" --ignore "$logs" --ignore "$suite_home"
suite_mark="tvl-suite-$$-$(date +%s%N)"
mkdir -p "$suite_home/home" "$suite_home/data" "$suite_home/config" "$suite_home/state" "$suite_home/cache"
suite_env=(env HOME="$suite_home/home" XDG_DATA_HOME="$suite_home/data" XDG_CONFIG_HOME="$suite_home/config"
  XDG_STATE_HOME="$suite_home/state" XDG_CACHE_HOME="$suite_home/cache" TVL_TEST_SUITE_MARK="$suite_mark")
bus_check=()
if bus_address=$("${suite_env[@]}" bash scripts/suite_check.sh bus "$suite_home/bus"); then
  suite_env+=(DBUS_SESSION_BUS_ADDRESS="$bus_address")
  bus_check=(--bus "$suite_home/bus")
else
  echo "== the suite's own session bus did not start: the tests run without a session bus"
  suite_env=(env -u DBUS_SESSION_BUS_ADDRESS "${suite_env[@]:1}")
fi

# Work that waits on nothing runs beside the rest at the lowest priority:
# the C++ and browser tests leave a quarter of the cores idle while they wait
# on their servers, pages and time limits, and this soaks that up. Its results
# are printed at the end.
declare -A pids
beside() {
  local name=$1 niceness=$2
  shift 2
  { nice -n "$niceness" "$@" >"$logs/$name.log" 2>&1; echo $? >"$logs/$name.status"; } &
  pids[$name]=$!
}
background() {
  local name=$1
  shift
  beside "$name" 19 "$@"
}
finish() {
  local name=$1 title=$2
  [ -n "${pids[$name]:-}" ] || return 0
  wait "${pids[$name]}"
  echo "== $title"
  cat "$logs/$name.log"
  [ "$(cat "$logs/$name.status")" = 0 ] || status=1
}
background tsc bash -c 'cd ui && npx tsc --noEmit'
# The test build compiles in batches; a user's build (make run, make
# package) compiles file by file, so each source of the program and each
# generated header must also compile alone.
# On fewer than four cores the sources' pass (about 1,400 CPU-seconds) would
# lengthen the run past its budget: there only the generated headers, the
# files a description can break, are checked alone.
if ((jobs >= 4)); then
  background standalone python3 scripts/check_standalone.py "$build"
else
  background standalone python3 scripts/check_standalone.py --headers-only "$build"
fi
background eslint bash -c 'cd ui && npx eslint .'
# The benchmarks and the long kill runs are only compiled here (a no-op where
# the build made them). A machine with fewer than four cores has no idle time
# to spare for them: there make bench and make crash compile them.
if ((jobs >= 4)); then
  background extras cmake --build "$build" --target extras
fi
# A short pass over the seeds and what they lead to, one target per core:
# 10 seconds each, 5 on a machine with fewer than four cores (make fuzz runs
# each for a minute).
if ls fuzz/*/CMakeLists.txt >/dev/null 2>&1; then
  fuzz_seconds=10
  ((jobs < 4)) && fuzz_seconds=5
  background fuzz env TVL_FUZZ_OPT="${TVL_FUZZ_OPT:--O0}" bash fuzz/run.sh "${TVL_FUZZ_SECONDS:-$fuzz_seconds}"
fi

# The format check waits on nothing either (about 15 s of a core on two).
background format python3 scripts/check_format.py

interface_tests=("${suite_env[@]}" TVL_COMMAND_NAMES="$root/$build/tests/app/tvl_command_names" bash -c 'cd ui && npx vitest run')
# On fewer than four cores the interface tests run beside the C++ tests at
# normal priority: the C++ tests spend a third of their time waiting on
# servers, children and time limits, which the interface tests fill (on two
# cores both took 321 s together against 438 s one after the other). Larger
# machines run them after, where they take well under a minute.
if ((jobs < 4)); then
  beside vitest 0 "${interface_tests[@]}"
fi

# A C++ test often waits on a server, a child or a time limit, so on fewer
# than four cores one more test than cores keeps them busy (on two cores,
# with the interface tests beside: 321 s at three tests against 342 s at
# two; four gained nothing more).
ctest_jobs=$jobs
((jobs < 4)) && ctest_jobs=$((jobs + 1))
# ctest starts the longest tests first once it knows their times, which it
# keeps in the build folder after a run. A fresh build folder takes the times
# of a two-core run kept beside this script (ctest's own format: name, runs,
# seconds; those of 2 s or more): without them the three-minute generator test
# could start last and run alone at the end. ctest updates the copy after
# the run, and a test the list lacks starts after the listed ones.
costs="$build/Testing/Temporary/CTestCostData.txt"
if [ ! -s "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp scripts/ctest-costs.txt "$costs"
fi
echo "== C++ tests"
"${suite_env[@]}" ctest --test-dir "$build" --output-on-failure -j "$ctest_jobs" --timeout 600 || status=1

if [ -n "${pids[vitest]:-}" ]; then
  finish vitest "interface tests"
else
  echo "== interface tests"
  "${interface_tests[@]}" || status=1
fi

# Each browser test file starts its own program, browser and folders, so
# files run side by side, the longest first (scripts/e2e-costs.txt): one
# browser for two cores, at least three and at
# most four. A test spends much of its time waiting on the program, so even
# two cores gain from a second file (437 s against 514 s one at a time) and
# from a third (two cores of a busy machine: 437 s against 503 s with two,
# which kept the two cores 37 % busy).
browsers=$((jobs / 2))
((browsers < 3)) && browsers=3
((browsers > 4)) && browsers=4
echo "== browser tests ($browsers at a time)"
"${suite_env[@]}" TVL_BINARY="$root/$build/src/tarnsvale_local" node e2e/support/run_files.mjs "$browsers" scripts/e2e-costs.txt || status=1

finish format "C++ format (clang-format)"
finish tsc "interface type check (tsc)"
finish standalone "each source and generated header alone (syntax only)"
finish eslint "interface lint (ESLint)"
finish extras "benchmarks and long kill runs (compiled, not run)"
[ -n "${pids[extras]:-}" ] || echo "== benchmarks and long kill runs: not compiled on fewer than four cores (make bench, make crash)"
finish fuzz "fuzz targets (clang build, short runs)"
free_space "after the tests"

echo "== the runner's own, temporary and cache folders and the suite's processes"
bash scripts/suite_check.sh compare "$logs/own-folders.before" "$suite_mark" "${bus_check[@]}" || status=1

exit $status
