#!/usr/bin/env bash
# Database: fresh migration, up-to-date open, reader and writer settings calls.
set -euo pipefail
"$1/bench/db/bench_db" --benchmark_min_time=0.2
