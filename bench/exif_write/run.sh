#!/usr/bin/env bash
# write_batch against ExifTool (one process per batch) on camera-sized JPEGs,
# cold, on all cores and on two (taskset -c 0,1). Arguments: the build
# folder; TVL_BENCH_WRITE_FILES (default 300) and TVL_BENCH_WRITE_DIR (a
# folder to keep the files in; default a new folder under /tmp, removed).
set -euo pipefail
bin="$1/bench/exif_write/bench_exif_write"
echo "== all cores"
"$bin" "${TVL_BENCH_WRITE_FILES:-300}" "${TVL_BENCH_WRITE_DIR:-}"
echo "== 2 cores (taskset -c 0,1)"
taskset -c 0,1 "$bin" "${TVL_BENCH_WRITE_FILES:-300}" "${TVL_BENCH_WRITE_DIR:+${TVL_BENCH_WRITE_DIR}-2}"
