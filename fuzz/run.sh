#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for N seconds (default 60).
# Every decoder runs under a 64 MiB pixel ceiling, so one allocation over
# 512 MiB is a fault, not a big picture.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
out="$root/build-fuzz"
cmake -S "$root/fuzz" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$out"
status=0
for target in "$out"/fuzz_*; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  corpus="$out/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/$name"
  echo "== $name (${seconds}s)"
  if [ -d "$seeds" ]; then
    "$target" -max_total_time="$seconds" -malloc_limit_mb=512 -print_final_stats=0 -artifact_prefix="$out/" "$corpus" "$seeds" >"$out/$name.log" 2>&1 || { status=1; tail -40 "$out/$name.log"; }
  else
    "$target" -max_total_time="$seconds" -malloc_limit_mb=512 -print_final_stats=0 -artifact_prefix="$out/" "$corpus" >"$out/$name.log" 2>&1 || { status=1; tail -40 "$out/$name.log"; }
  fi
done
exit $status
