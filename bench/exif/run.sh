#!/usr/bin/env bash
# Per-file metadata read (cold and warm cache) and parallel ExifTool tag reads
# over 2,000 generated JPEGs; prints files per second.
set -euo pipefail
"$1/bench/exif/bench_exif_meta" "${2:-2000}"
