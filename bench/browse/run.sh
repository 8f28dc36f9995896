#!/usr/bin/env bash
# Peak resident memory while browsing 2,000 photos (browse_thumbnail, four
# at a time or BENCH_GRID_WORKERS, over eight generated 24 MP JPEGs linked
# under 2,000 names), after it, and after 30 s idle; with the four malloc
# arenas the program sets at start, with glibc's default and with two, for
# comparison.
# Usage: run.sh <build-dir> [count] [idle-seconds]
set -euo pipefail
build="$1"
count="${2:-2000}"
idle="${3:-30}"
bin="${BENCH_MEMORY_BIN:-$build/bench/browse/bench_browse_memory}"
data="$build/bench-browse-data"
mkdir -p "$data"
if [ ! -f "$data/base.ppm" ]; then
  convert -size 1500x1000 plasma:fractal -resize '6000x4000!' -attenuate 0.4 +noise Gaussian "$data/base.ppm"
fi
photos=()
for i in $(seq 1 8); do
  f="$data/photo_$i.jpg"
  [ -f "$f" ] || cjpeg -quality $((80 + i)) -outfile "$f" "$data/base.ppm"
  photos+=("$f")
done
echo "memory while and after browsing $count photos (goal: peak < 200 MiB, < 250 MiB after browsing, < 150 MiB after 30 s idle)"
echo " as the program runs (four arenas):"
MALLOC_ARENA_MAX=4 "$bin" "$count" "$idle" "${photos[@]}"
echo " with glibc's default arenas:"
env -u MALLOC_ARENA_MAX "$bin" "$count" "$idle" "${photos[@]}"
echo " with MALLOC_ARENA_MAX=2:"
MALLOC_ARENA_MAX=2 "$bin" "$count" "$idle" "${photos[@]}"
