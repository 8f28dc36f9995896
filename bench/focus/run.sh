#!/usr/bin/env bash
# Frame scoring of 200 generated 24 MP JPEGs, DCT-scaled against full decodes.
set -euo pipefail
build="${1:?build folder}"
"$build/bench/focus/bench_focus_frame_score" "${2:-200}"
