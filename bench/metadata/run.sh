#!/usr/bin/env bash
# Hostile XMP sidecars through the sidecar load and through plain ExifTool
# (the peer, stopped by the bench after the given seconds), side by side.
# Arguments: the build folder, the count (default 400000), the peer's limit
# in seconds (default 120).
set -euo pipefail
for kind in attrs deep huge; do
  for side in ours peer; do
    "$1/bench/metadata/bench_xmp_hostile" "$kind" "$side" "${2:-400000}" "${3:-120}"
  done
done
