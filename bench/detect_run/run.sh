#!/usr/bin/env bash
# A detection run over 200 generated 24 MP JPEGs with the tiny fixture
# models: photos per second, and the share of analysis time spent outside
# the model runs (decoding, resizing, alignment, the run's own work), beside
# the bare ONNX Runtime time per photo. TVL_BENCH_REAL_MODELS names a folder
# with the real detector and recogniser to run instead of the tiny ones.
# Usage: run.sh <build-dir> [photos]
set -euo pipefail
build="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/tests/fixtures/make_onnx_models.py" "$work/fixtures" >/dev/null
mkdir -p "$work/models"
if [ -n "${TVL_BENCH_REAL_MODELS:-}" ]; then
  # The real detector and recogniser (a folder such as the face fixtures' models/).
  cp "$TVL_BENCH_REAL_MODELS/scrfd_10g_bnkps.onnx" "$TVL_BENCH_REAL_MODELS/tvl_face_rec_v0.onnx" "$work/models/"
  export TVL_FACE_DETECTOR=scrfd
else
  cp "$work/fixtures/bright_tvl_face_det_v1.onnx" "$work/models/tvl_face_det_v1.onnx"
  cp "$work/fixtures/tvl_face_rec_v0.onnx" "$work/models/tvl_face_rec_v0.onnx"
fi
runtime="$(grep -o 'TVL_ONNXRUNTIME_DIR:[A-Z]*=.*' "$build/CMakeCache.txt" | cut -d= -f2)/lib/libonnxruntime.so"
"${BENCH_DETECT_RUN_BIN:-$build/bench/detect_run/bench_detect_run}" "$work" "$runtime" "${2:-200}"
# Open-set identification on the real face models and photos beside the
# checkout (shared/fixtures/faces, or TVL_REAL_FACES), when they are there:
# precision, recall, strangers and simulated look-alikes approved and ms per
# photo beside the bare runtime, per roster size with the approval bars used,
# and the recogniser's impostor floor measured again.
if [ -x "$build/bench/detect_run/bench_open_set" ]; then
  TVL_LOG=warn "$build/bench/detect_run/bench_open_set" 3 || [ $? -eq 2 ]
fi
