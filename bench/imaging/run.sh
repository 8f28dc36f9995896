#!/usr/bin/env bash
# Decode-and-fit to 512 px of 200 generated 24 MP JPEGs, single-threaded and
# on all cores, beside vipsthumbnail on the same files in the same run; then
# full decodes and RAW-preview thumbnails beside djpeg, in rounds.
# Usage: run.sh <build-dir> [count] [rounds]
set -euo pipefail
build="$1"
count="${2:-200}"
bin="${BENCH_IMAGING_BIN:-$build/bench/imaging/bench_imaging_fit}"
data="$build/bench-imaging-data"
mkdir -p "$data"

# Fixtures: one detailed 6000x4000 picture, encoded at varying qualities so
# the files differ; kept between runs.
if [ ! -f "$data/base.ppm" ]; then
  convert -size 1500x1000 plasma:fractal -resize '6000x4000!' -attenuate 0.4 +noise Gaussian "$data/base.ppm"
fi
for i in $(seq 1 "$count"); do
  f="$data/photo_$i.jpg"
  [ -f "$f" ] || cjpeg -quality $((70 + i % 26)) -outfile "$f" "$data/base.ppm"
done
files=()
for i in $(seq 1 "$count"); do files+=("$data/photo_$i.jpg"); done
# The size of the preview many cameras embed beside the full-size one.
if [ ! -f "$data/preview_1616.jpg" ]; then
  convert "$data/base.ppm" -resize '1616x1080!' "$data/preview_1616.ppm"
  cjpeg -quality 90 -outfile "$data/preview_1616.jpg" "$data/preview_1616.ppm"
fi

"$bin" "${files[@]}"

if command -v vipsthumbnail >/dev/null; then
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' EXIT
  cores="$(nproc)"
  # bash's time reports wall, user and system seconds of the whole pipeline.
  TIMEFORMAT='%R %U %S'
  report() {
    read -r wall user sys
    awk -v w="$wall" -v u="$user" -v s="$sys" -v n="$count" -v label="$1" \
      'BEGIN { printf "  %-24s %6.1f ms/photo wall, %6.1f ms/photo CPU\n", label, w * 1000 / n, (u + s) * 1000 / n }'
  }
  { time VIPS_CONCURRENCY=1 vipsthumbnail --size 512 -o "$out/%s.jpg" "${files[@]}" 2>/dev/null; } 2>&1 | report "vipsthumbnail 1 thread:"
  { time (printf '%s\0' "${files[@]}" | VIPS_CONCURRENCY=1 xargs -0 -n 8 -P "$cores" vipsthumbnail --size 512 -o "$out/%s.jpg"); } 2>&1 |
    report "vipsthumbnail $cores procs:"
else
  echo "  vipsthumbnail not installed (Debian libvips-tools)"
fi

echo "full decode and RAW-preview thumbnails beside djpeg"
"${BENCH_DECODE_BIN:-$build/bench/imaging/bench_imaging_decode}" "$data/photo_1.jpg" "$data/preview_1616.jpg" "${3:-5}"
