#!/usr/bin/env bash
# Folder reads, native against one ExifTool process (-j -fast2) over the same
# folder, on camera-sized files, cold and warm, min and median of the rounds,
# on all cores and on two (TVL_BENCH_CORES, default 0,1). Arguments: the
# build folder, the number of files (default 300), the rounds (default 5).
set -euo pipefail
cores="${TVL_BENCH_CORES:-0,1}"
echo "== all cores"
"$1/bench/exif/bench_exif_meta" "${2:-300}" 8 "${3:-5}"
echo "== 2 cores (taskset -c $cores)"
taskset -c "$cores" "$1/bench/exif/bench_exif_meta" "${2:-300}" 8 "${3:-5}"
