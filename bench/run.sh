#!/usr/bin/env bash
# Runs every benchmark script (bench/*/run.sh) against a build folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$root" && realpath "${1:-build}")"
for script in "$root"/bench/*/run.sh; do
  [ -f "$script" ] || continue
  echo "== $(basename "$(dirname "$script")")"
  bash "$script" "$build"
done
