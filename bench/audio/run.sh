#!/usr/bin/env bash
# The log-mel front end on a 30 s window, ms per window (goal: under 20 ms).
set -euo pipefail
build="${1:?build folder}"
"$build/bench/audio/bench_audio_mel" "${2:-50}"
