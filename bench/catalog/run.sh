#!/usr/bin/env bash
# Catalog: ingest of 2,000 generated JPEGs against exiftool and sha256sum,
# and count and list queries over 1,000,000 asset rows.
set -euo pipefail
"$1/bench/catalog/bench_catalog" "${2:-2000}" "${3:-1000000}"
