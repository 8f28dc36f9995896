#!/usr/bin/env bash
# Photo index: index_paths over 2,000 tagged JPEGs, and the search shapes over
# 10,000 indexed photos, the whole list beside the first page; the search tab's
# shapes through the bridge beside the former LIKE scan; then the real
# program's resident memory after indexing 10,000 tagged JPEGs from its
# command socket (needs the browser tests' Chromium and node packages).
# Usage: run.sh <build-dir> [files] [rows] [photos to index in the program]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$1/bench/search/bench_search" "${2:-2000}" "${3:-10000}"
# The search tab's shapes through the bridge at 10,000, 100,000 and 300,000
# rows, and what exact counts of a folder's matches would cost there.
"$1/bench/search/bench_search_bridge" 10000 100000 300000
# What a search costs by the size of its text at 100,000 photos: the cap's
# 64 words answer, longer texts are refused before they are tokenised.
"$1/bench/search/bench_search_query_size" 100000
if [ -x /usr/bin/chromium-headless-shell ] && [ -d "$here/../../e2e/node_modules/playwright-core" ]; then
  echo "the program's memory after indexing (four malloc arenas, as it sets them):"
  node "$here/index_memory.mjs" "$(realpath "$1")/src/tarnsvale_local" "${4:-10000}"
  echo "the same with glibc's default arenas:"
  MALLOC_ARENA_MAX=$((8 * $(nproc))) node "$here/index_memory.mjs" "$(realpath "$1")/src/tarnsvale_local" "${4:-10000}"
else
  echo "the program's memory after indexing: skipped (no headless Chromium or e2e node packages)"
fi
