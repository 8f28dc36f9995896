#!/usr/bin/env bash
# write_batch as a whole process against ExifTool (one process per batch) on
# camera-sized JPEGs, cold, min and median of the re-write rounds, on all
# cores and on two (TVL_BENCH_CORES, default 0,1). Arguments: the build
# folder; TVL_BENCH_WRITE_FILES (default 300), TVL_BENCH_WRITE_DIR (a folder
# to keep the files in; default a new folder under /tmp, removed) and
# TVL_BENCH_WRITE_ROUNDS (default 3).
set -euo pipefail
bin="$1/bench/exif_write/bench_exif_write"
cores="${TVL_BENCH_CORES:-0,1}"
rounds="${TVL_BENCH_WRITE_ROUNDS:-3}"
echo "== all cores"
"$bin" "${TVL_BENCH_WRITE_FILES:-300}" "${TVL_BENCH_WRITE_DIR:-}" "$rounds"
echo "== 2 cores (taskset -c $cores)"
taskset -c "$cores" "$bin" "${TVL_BENCH_WRITE_FILES:-300}" "${TVL_BENCH_WRITE_DIR:+${TVL_BENCH_WRITE_DIR}-2}" "$rounds"
