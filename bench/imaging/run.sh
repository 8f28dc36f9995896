#!/usr/bin/env bash
# Decode-and-fit to 512 px of 200 generated 24 MP JPEGs, single-threaded and
# on all cores, beside vipsthumbnail on the same files in the same run.
# Usage: run.sh <build-dir> [count]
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

"$bin" "${files[@]}"

if command -v vipsthumbnail >/dev/null; then
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' EXIT
  cores="$(nproc)"
  start=$(date +%s%N)
  VIPS_CONCURRENCY=1 vipsthumbnail --size 512 -o "$out/%s.jpg" "${files[@]}"
  single=$(( ($(date +%s%N) - start) / 1000 / count ))
  start=$(date +%s%N)
  printf '%s\0' "${files[@]}" | VIPS_CONCURRENCY=1 xargs -0 -n 8 -P "$cores" vipsthumbnail --size 512 -o "$out/%s.jpg"
  multi=$(( ($(date +%s%N) - start) / 1000 / count ))
  printf '  vipsthumbnail 1 thread:  %d.%d ms/photo\n' $((single / 1000)) $(((single % 1000) / 100))
  printf '  vipsthumbnail %d procs:   %d.%d ms/photo\n' "$cores" $((multi / 1000)) $(((multi % 1000) / 100))
else
  echo "  vipsthumbnail not installed (Debian libvips-tools)"
fi
