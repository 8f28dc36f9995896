#!/usr/bin/env bash
# Database: fresh migration, up-to-date open, reader and writer settings calls.
set -euo pipefail
"$1/bench/db/bench_db" --benchmark_min_time=0.2

# The full-text upgrade of a photo index of 100,000 and 400,000 rows: its
# time, its estimate of the space needed, the file's growth and the peak of
# the write-ahead log (a slice's worth, not the whole index).
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for rows in 100000 400000; do
  "$1/bench/db/bench_migration_fill" "$work" "$rows"
done
