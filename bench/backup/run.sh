#!/usr/bin/env bash
# A second backup of an unchanged catalog (2,000 assets with a thumbnail and
# a preview each, 200 headshots), kept lists and first after a program start,
# against rsync -a of the same folders; then the earlier manifest's reading.
set -euo pipefail
"$1/bench/backup/bench_backup" "${2:-2000}" "${3:-9}"
