#!/usr/bin/env bash
# Face preprocessing of one 24 MP photo on one core (the detectors'
# letterboxes and the alignment of 20 faces), then the full analysis of a
# 24 MP JPEG and the scale retry on a 150 x 150 headshot with the generated
# fixture models.
# Usage: run.sh <build-dir> [rounds]
set -euo pipefail
build="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"${BENCH_FACE_BIN:-$build/bench/face/bench_face_preprocess}" "${2:-10}"
analysis="$build/bench/face/bench_face_analysis"
if [ -x "$analysis" ]; then
  models="$(mktemp -d)"
  trap 'rm -rf "$models"' EXIT
  /usr/bin/python3 "$root/tests/fixtures/make_onnx_models.py" "$models"
  "$analysis" "$models" "${2:-5}"
  TVL_LOG=warn "$build/bench/face/bench_face_scale_retry" "$models" "${2:-20}"
fi
