#!/usr/bin/env bash
# Card ingest: 200 generated 24-megapixel JPEGs (about 2 GB) copied by the
# ingest run, without and with stamping, against cp -r and rsync -a.
set -euo pipefail
"$1/bench/ingest/bench_ingest" "${2:-200}" "${3:-24}"
