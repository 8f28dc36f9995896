#!/usr/bin/env bash
# Bridge round trips: 10,000 sequential calls and 64 callers in flight;
# 50 hand-overs of 10,000 paths.
set -euo pipefail
"$1/bench/bridge/bench_bridge_roundtrip"
"$1/bench/bridge/bench_handover_grants"
python3 "$(dirname "${BASH_SOURCE[0]}")/headless_start.py" "$1/src/tarnsvale_local" 5
