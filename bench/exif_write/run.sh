#!/usr/bin/env bash
# Files per second of write_batch against exiftool -overwrite_original on
# the same camera-sized JPEGs. Arguments: the build folder; TVL_BENCH_WRITE_FILES
# (default 500) and TVL_BENCH_WRITE_DIR (default a new folder under /tmp).
set -euo pipefail
"$1/bench/exif_write/bench_exif_write" "${TVL_BENCH_WRITE_FILES:-500}" "${TVL_BENCH_WRITE_DIR:-}"
