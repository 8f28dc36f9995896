#!/usr/bin/env bash
# A 200-photo resized send's renders with their metadata: one lasting
# ExifTool (ours) against a shell loop of `exiftool -tagsFromFile` over the
# same photos (the peer; metadata alone, no pixels), then against our own
# route of one ExifTool per photo, in alternating rounds pinned to two cores
# (TVL_BENCH_CORES, default 0,1). Arguments: the build folder;
# TVL_BENCH_METADATA_FILES (default 200) and TVL_BENCH_RUNS (default 3).
set -euo pipefail
bin="$1/bench/render/bench_render_metadata"
cores="${TVL_BENCH_CORES:-0,1}"
runs="${TVL_BENCH_RUNS:-3}"
dir="$(mktemp -d /tmp/tvl-bench-metadata.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
"$bin" prepare "$dir" "${TVL_BENCH_METADATA_FILES:-200}"
exiftool="$(command -v exiftool)"
"$bin" session "$dir"  # the peer writes into these renders
peer() {
  for f in "$dir"/src/*.jpg; do
    "$exiftool" -q -overwrite_original -tagsFromFile "$f" -all:all -icc_profile "$dir/out/${f##*/}"
  done
}
TIMEFORMAT="%R s wall, %U s user + %S s system"
for round in $(seq 1 "$runs"); do
  echo "== round $round"
  echo -n "ours (render + one lasting ExifTool): "
  time taskset -c "$cores" "$bin" session "$dir" >/dev/null
  echo -n "peer (a loop of exiftool -tagsFromFile, metadata only): "
  export -f peer
  export dir exiftool
  time taskset -c "$cores" bash -c peer >/dev/null
  echo -n "ours with one ExifTool per photo: "
  time taskset -c "$cores" "$bin" per-photo "$dir" >/dev/null
done
