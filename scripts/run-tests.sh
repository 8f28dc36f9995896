#!/usr/bin/env bash
# Runs every suite and fails when any test fails: the C++ format check,
# C++ (ctest), the interface's type check, lint and unit tests (Vitest) and
# the browser tests (Playwright).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
cd "$root"
status=0

jobs=$(nproc)
echo "== C++ format (clang-format)"
python3 scripts/check_format.py || status=1

echo "== C++ tests"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 || status=1

echo "== interface type check (tsc)"
(cd ui && npx tsc --noEmit) || status=1

echo "== interface lint (ESLint)"
(cd ui && npx eslint .) || status=1

echo "== interface tests"
(cd ui && TVL_COMMAND_NAMES="$root/$build/tests/app/tvl_command_names" npx vitest run) || status=1

# Each browser test file starts its own program, browser and folders, so
# files run side by side: one browser for two cores, at most four (a 2-core
# machine runs them one at a time, as their waits are set for).
browsers=$((jobs / 2))
((browsers < 1)) && browsers=1
((browsers > 4)) && browsers=4
echo "== browser tests ($browsers at a time)"
TVL_BINARY="$root/$build/src/tarnsvale_local" node --test --test-concurrency="$browsers" e2e/ || status=1

if ls fuzz/*/CMakeLists.txt >/dev/null 2>&1; then
  # A short pass over the seeds and what they lead to; the targets run one
  # per core, so a machine with fewer than four cores gives each 5 seconds
  # instead of 10 (make fuzz runs each for a minute).
  fuzz_seconds=10
  ((jobs < 4)) && fuzz_seconds=5
  echo "== fuzz targets (short runs)"
  bash fuzz/run.sh "${TVL_FUZZ_SECONDS:-$fuzz_seconds}" || status=1
fi

exit $status
