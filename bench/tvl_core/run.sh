#!/usr/bin/env bash
# Stamping and merging 500 generated camera-sized JPEGs in memory, against a
# plain copy of the same bytes and against ExifTool on a sample of the files.
set -euo pipefail
"$1/bench/tvl_core/bench_tvl_core_stamp_merge" "${TVL_CORE_BENCH_FILES:-500}" "${TVL_CORE_BENCH_EXIFTOOL_FILES:-8}"
