#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for N seconds (default 60),
# one target per core at a time: each is a single-threaded process.
# Every decoder runs under a 64 MiB pixel ceiling, so one allocation over
# 512 MiB is a fault, not a big picture.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
out="$root/build-fuzz"
# TVL_FUZZ_OPT: the optimisation level of the build (-O1 unless set).
cmake -S "$root/fuzz" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTVL_FUZZ_OPT="${TVL_FUZZ_OPT:--O1}" >/dev/null
cmake --build "$out"

run_one() {
  local target=$1 seconds=$2 root=$3 out=$4
  local name corpus seeds
  name="$(basename "$target")"
  corpus="$out/corpus/$name"
  seeds="$root/fuzz/seeds/$name"
  mkdir -p "$corpus"
  local dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  if "$target" -max_total_time="$seconds" -malloc_limit_mb=512 -print_final_stats=0 -artifact_prefix="$out/$name-" \
    "${dirs[@]}" >"$out/$name.log" 2>&1; then
    echo "== $name (${seconds}s): ok"
  else
    echo "== $name (${seconds}s): FAILED"
    tail -40 "$out/$name.log"
    return 1
  fi
}
export -f run_one

targets=()
for target in "$out"/fuzz_*; do
  [ -x "$target" ] && [ -f "$target" ] && targets+=("$target")
done
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$root" "$out"
