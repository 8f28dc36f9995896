#!/usr/bin/env bash
# Embed of 23 photos against ExifTool writing the same fields with -@, on all
# cores and on two (TVL_BENCH_CORES, default 0,1). Usage: run.sh <build-dir> [photos]
set -euo pipefail
build="$1"
cores="${TVL_BENCH_CORES:-0,1}"
for pin in "" "taskset -c $cores"; do
  work="$(mktemp -d)"
  echo "== ${pin:-all cores}"
  $pin "$build/bench/embed/bench_embed" "$work" "${2:-23}"
  rm -rf "$work"
done
