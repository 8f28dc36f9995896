#!/usr/bin/env bash
# Folder reads, native against one ExifTool process, on camera-sized files,
# cold and warm, on all cores and on two (taskset -c 0,1). Arguments: the
# build folder, the number of files (default 300).
set -euo pipefail
echo "== all cores"
"$1/bench/exif/bench_exif_meta" "${2:-300}"
echo "== 2 cores (taskset -c 0,1)"
taskset -c 0,1 "$1/bench/exif/bench_exif_meta" "${2:-300}"
