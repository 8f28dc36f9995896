#!/usr/bin/env bash
# Face preprocessing of one 24 MP photo on one core: the detectors'
# letterboxes (960 and 640) and the alignment of 20 faces.
# Usage: run.sh <build-dir> [rounds]
set -euo pipefail
build="$1"
"${BENCH_FACE_BIN:-$build/bench/face/bench_face_preprocess}" "${2:-10}"
