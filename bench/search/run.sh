#!/usr/bin/env bash
# Photo index: index_paths over 2,000 tagged JPEGs, and the search shapes over
# 10,000 indexed photos, the whole list beside the first page.
set -euo pipefail
"$1/bench/search/bench_search" "${2:-2000}" "${3:-10000}"
