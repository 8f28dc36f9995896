#!/usr/bin/env bash
# Photo index: index_paths over 2,000 tagged JPEGs, and search latency over
# 100,000 generated rows.
set -euo pipefail
"$1/bench/search/bench_search" "${2:-2000}" "${3:-100000}"
